#pragma once
#include <QString>

#include "common/SettingsStore.h"

// The per-user profile in Qt's settings: organisation <company>, application
// <name>, one group per section. On Linux that is ~/.config/<company>/<name>.conf.
class QtSettingsStore final : public ISettingsStore {
public:
    QtSettingsStore(const QString& company, const QString& application);

    int ReadInt(const std::string& section, const std::string& entry, int defaultValue) override;
    bool WriteInt(const std::string& section, const std::string& entry, int value) override;

private:
    QString m_company;
    QString m_application;
};
