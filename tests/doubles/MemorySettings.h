/*
 * Keeps integer settings in a map, where ReadInt looks up what WriteInt stored under the same
 * section and entry.
 */
#pragma once
#include <map>
#include <string>

#include "common/SettingsStore.h"

class MemorySettings : public ISettingsStore {
public:
    int ReadInt(const std::string& section, const std::string& entry, int defaultValue) override
    {
        ++reads;
        sections[section];  // opening the section creates it, as the registry reader does
        // Unlike [], find does not add a missing entry to values.
        auto it = values.find(section + "\\" + entry);
        return it == values.end() ? defaultValue : it->second;
    }
    bool WriteInt(const std::string& section, const std::string& entry, int value) override
    {
        sections[section];
        values[section + "\\" + entry] = value;
        return true;
    }

    std::map<std::string, int> values;  // "Section\\Entry" -> value
    // A section counts as created once its key is present; the methods here leave the bool false.
    std::map<std::string, bool> sections;
    int reads = 0;
};
