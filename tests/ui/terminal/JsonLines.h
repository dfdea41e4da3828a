#pragma once
// The terminal program's JSON lines in a test: each one parsed, and all of them
// kept in a file of the test's own for the check against the schema
// (terminal_json_lines_valid, which runs after the tests that write them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace jsonlines {

// Writes `out` to KV73_JSON_LINES_DIR/<suite>.<test>.<n>.jsonl (n counts the
// streams of one test); a tree that checks no schema (the Windows one) keeps nothing.
inline void Keep(const std::string& out)
{
#ifdef KV73_JSON_LINES_DIR
    static std::map<std::string, int> streams;  // per test
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name)
        if (c == '/')
            c = '_';
    name += "." + std::to_string(++streams[name]) + ".jsonl";
    std::filesystem::create_directories(KV73_JSON_LINES_DIR);
    std::ofstream file(std::filesystem::path(KV73_JSON_LINES_DIR) / name, std::ios::binary);
    file << out;
    EXPECT_TRUE(file.good()) << "could not keep the JSON lines in " << name;
#else
    (void)out;
#endif
}

// Every line of `out` (each ended by a line feed), as the objects they are;
// a line that is no JSON object fails the test.
inline std::vector<nlohmann::json> Parse(const std::string& out)
{
    Keep(out);
    std::vector<nlohmann::json> objects;
    EXPECT_TRUE(out.empty() || out.back() == '\n') << "the last line is not ended: " << out;
    for (size_t start = 0; start < out.size();) {
        const size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        if (object.is_object())
            objects.push_back(object);
    }
    return objects;
}

}  // namespace jsonlines
