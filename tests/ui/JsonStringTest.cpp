#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ui/JsonString.h"

namespace {

// The history's lines were written by nlohmann::json before, and the terminal's
// other JSON lines still are: every string must come out byte for byte as its dump
// writes it, or the records would change under their readers.
std::string AsNlohmannDumps(const std::string& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonQuoted, TrickyStringsAsTheJsonLibraryWritesThem)
{
    const struct {
        const char* name;
        std::string text;
        std::string json;
    } cases[] = {
        {"empty", "", R"("")"},
        {"plain", "COM7 updated", R"("COM7 updated")"},
        {"quotes and backslashes", R"(C:\KV73 "4.12"\)", R"("C:\\KV73 \"4.12\"\\")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other controls in lower-case hex", std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
        {"DEL and the slash as they are", "\x7f/", "\"\x7f/\""},
        {"UTF-8 of every length", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1 \xF4\x8F\xBF\xBF",
         "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xA1 \xF4\x8F\xBF\xBF\""},
        {"a Latin-1 byte alone", "Gr\xFC\xDF", "\"Gr\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a continuation byte alone", "a\x80z", "\"a\xEF\xBF\xBDz\""},
        {"overlong and out-of-range leads", "\xC0\xAF\xF5\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong three bytes", "\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"a sequence cut by ASCII", "\xE2\x82\"x", "\"\xEF\xBF\xBD\\\"x\""},
        {"a sequence cut by a new lead", "\xC3\xC3\xA9", "\"\xEF\xBF\xBD\xC3\xA9\""},
        {"a sequence cut by the end", "ok\xF0\x9F\x93", "\"ok\xEF\xBF\xBD\""},
        {"a control after a broken sequence", "\xE2\n", "\"\xEF\xBF\xBD\\n\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.json, JsonQuoted(c.text));
        EXPECT_EQ(AsNlohmannDumps(c.text), JsonQuoted(c.text));
    }
}

// Every string of one or two bytes, and every lead byte before continuations at the
// edges of the ranges UTF-8 allows, so no corner of the decoding can drift.
TEST(JsonQuoted, EveryShortByteSequenceAsTheJsonLibraryWritesIt)
{
    for (int a = 0; a < 256; ++a) {
        const std::string one(1, char(a));
        ASSERT_EQ(AsNlohmannDumps(one), JsonQuoted(one)) << a;
        for (int b = 0; b < 256; ++b) {
            const std::string two = one + char(b);
            ASSERT_EQ(AsNlohmannDumps(two), JsonQuoted(two)) << a << ' ' << b;
        }
    }
    const unsigned char edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xE1, 0xF0};
    for (int lead = 0x80; lead < 256; ++lead)
        for (unsigned char b : edges)
            for (unsigned char c : edges) {
                const std::string three = {char(lead), char(b), char(c)};
                ASSERT_EQ(AsNlohmannDumps(three), JsonQuoted(three)) << lead << ' ' << int(b) << ' ' << int(c);
                for (unsigned char d : edges) {
                    const std::string four = three + char(d);
                    ASSERT_EQ(AsNlohmannDumps(four), JsonQuoted(four))
                        << lead << ' ' << int(b) << ' ' << int(c) << ' ' << int(d);
                }
            }
}

}  // namespace
