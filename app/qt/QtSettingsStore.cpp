/*
 * Stores whole numbers in Qt's settings under "section/entry" keys. Both methods open their own
 * QSettings from the two stored names, so no settings object is kept between calls.
 */
#include "app/qt/QtSettingsStore.h"

#include <QSettings>

namespace {

QString Key(const std::string& section, const std::string& entry)
{
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(entry);
}

}  // namespace

QtSettingsStore::QtSettingsStore(const QString& company, const QString& application)
    : m_company(company), m_application(application)
{
}

int QtSettingsStore::ReadInt(const std::string& section, const std::string& entry, int defaultValue)
{
    const QSettings settings(m_company, m_application);
    const QVariant value = settings.value(Key(section, entry));
    if (!value.isValid())
        return defaultValue;
    // Anything that is not a whole 32-bit number reads as missing.
    bool ok = false;
    // Going through text accepts a number stored as a string: " 12 " gives 12, while "0x10" and
    // "3000000000" give the default.
    const int number = value.toString().trimmed().toInt(&ok, 10);
    return ok ? number : defaultValue;
}

bool QtSettingsStore::WriteInt(const std::string& section, const std::string& entry, int value)
{
    QSettings settings(m_company, m_application);
    settings.setValue(Key(section, entry), value);
    // setValue only changes memory; the status tells of a failed write once sync has tried it.
    settings.sync();
    return settings.status() == QSettings::NoError;
}
