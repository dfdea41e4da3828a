/*
 * Checks integer settings against the file that QSettings keeps under a scratch directory, so the
 * user's own configuration stays untouched; values go in or out through the store, and a second
 * QSettings object reads or plants the same key.
 */
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include "app/qt/QtSettingsStore.h"
#include "tests/doubles/ScratchDir.h"

namespace {

class QtSettingsStoreTest : public testing::Test {
protected:
    QtSettingsStoreTest() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Root()); }

    QSettings Raw() { return QSettings("Halvex Systems", "kv73-update"); }

    QString Root() const { return QString::fromStdString(dir.Root()); }

    ScratchDir dir;
    QtSettingsStore store{"Halvex Systems", "kv73-update"};
};

TEST_F(QtSettingsStoreTest, FirstRunReadsTheDefault)
{
    EXPECT_EQ(store.ReadInt("Settings", "ComPort", -1), -1);
}

TEST_F(QtSettingsStoreTest, WrittenPortIsReadBackUnderSettingsComPort)
{
    ASSERT_TRUE(store.WriteInt("Settings", "ComPort", 7));
    EXPECT_EQ(store.ReadInt("Settings", "ComPort", -1), 7);
    EXPECT_EQ(Raw().value("Settings/ComPort").toInt(), 7);
    EXPECT_TRUE(QFile::exists(Root() + "/Halvex Systems/kv73-update.conf"));
}

TEST_F(QtSettingsStoreTest, ValuesThatAreNoWholeNumberReadAsMissing)
{
    // Trailing letters, an empty string and 99999999999, which is above the 2147483647 of a 32-bit
    // int, must give the default, not 0, 12 or a cut-off number.
    for (const char* bad : {"abc", "12abc", "", "99999999999"}) {
        Raw().setValue("Settings/ComPort", QString::fromLatin1(bad));
        EXPECT_EQ(store.ReadInt("Settings", "ComPort", -1), -1) << bad;
    }
}

}  // namespace
