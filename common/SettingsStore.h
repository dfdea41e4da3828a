#pragma once
#include <string>

// The per-user profile: Software\<company>\<application>\<section>, integer values.
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    // Opening the section creates its key path; a missing or unreadable value gives `defaultValue`.
    virtual int ReadInt(const std::string& section, const std::string& entry, int defaultValue) = 0;
    virtual bool WriteInt(const std::string& section, const std::string& entry, int value) = 0;
};
