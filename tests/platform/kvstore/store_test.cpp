/*
 * Tests kvstore::Store, a key-value store kept in one JSON file: open(path) loads the file, and
 * each put or remove writes it out again. Most tests write, drop the store and open it again, to
 * check what the file keeps: value kinds, removals, overwrites, file and directory modes, refused
 * values and failed writes that leave memory unchanged. The last two check that a damaged file is
 * refused untouched and that a leftover temporary file from an interrupted write is ignored and
 * removed. The fixture places the file in a data/ directory that does not exist yet, so the store
 * has to create it.
 */
#include "platform/kvstore/store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class StoreTest : public ::testing::Test {
protected:
    // The data/ directory is absent when the test starts, so the store creates it on the first
    // write.
    QString path() const { return m_dir.filePath(QStringLiteral("data/store.json")); }
    std::unique_ptr<kvstore::Store> open() { return kvstore::Store::open(path()); }

    QTemporaryDir m_dir;
};

// One value to store and the QMetaType it must have when read back.
struct KindCase {
    const char* name;
    QVariant value;
    QMetaType::Type expectedType;
};

TEST_F(StoreTest, EveryKindSurvivesAReopen)
{
    // Every integer comes back as LongLong; 9007199254740993 is 2^53 + 1, which a double cannot
    // hold exactly. Whole doubles stay Double, text that looks like a number stays text, and a
    // one-element list stays a list.
    const KindCase cases[] = {
        { "true", true, QMetaType::Bool },
        { "false", false, QMetaType::Bool },
        { "int", 7, QMetaType::LongLong },
        { "int64", QVariant::fromValue<qint64>(9007199254740993LL), QMetaType::LongLong },
        { "negative", QVariant::fromValue<qint64>(-42), QMetaType::LongLong },
        { "wholeDouble", 1500.0, QMetaType::Double },
        { "double", 0.1, QMetaType::Double },
        { "text", QStringLiteral("fr_FR"), QMetaType::QString },
        { "numericText", QStringLiteral("42"), QMetaType::QString },
        { "emptyText", QString(), QMetaType::QString },
        { "list", QStringList { QStringLiteral("a"), QStringLiteral("é") }, QMetaType::QStringList },
        { "oneElementList", QStringList { QStringLiteral("{\"id\":\"b1\"}") }, QMetaType::QStringList },
        { "emptyList", QStringList {}, QMetaType::QStringList },
    };
    {
        // This store is destroyed at the end of the block, before the reopen below.
        auto store = open();
        for (const auto& c : cases)
            store->put(QString::fromLatin1(c.name), c.value);
    }
    auto store = open();
    // The key count matches the case count, so no key was lost or added.
    ASSERT_EQ(store->keys().size(), static_cast<qsizetype>(std::size(cases)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariant read = store->get(QString::fromLatin1(c.name));
        EXPECT_EQ(read.typeId(), c.expectedType);
        // Integers are compared by value, because 7 was given as an int but comes back as
        // LongLong.
        if (c.expectedType == QMetaType::LongLong)
            EXPECT_EQ(read.toLongLong(), c.value.toLongLong());
        else
            EXPECT_EQ(read, c.value);
    }
}

TEST_F(StoreTest, ReadsInMemoryMatchWhatAReopenGives)
{
    auto store = open();
    store->put(QStringLiteral("n"), 3);
    // An int put reads back as LongLong before any reopen too, so memory and file agree on its
    // kind.
    EXPECT_EQ(store->get(QStringLiteral("n")).typeId(), QMetaType::LongLong);
}

TEST_F(StoreTest, AbsentKeyIsInvalidAndRemovalPersists)
{
    auto store = open();
    // An absent key reads as an invalid QVariant.
    EXPECT_FALSE(store->get(QStringLiteral("connected")).isValid());
    EXPECT_FALSE(store->contains(QStringLiteral("connected")));
    store->put(QStringLiteral("connected"), true);
    store->put(QStringLiteral("user"), QStringLiteral("{}"));
    EXPECT_TRUE(store->contains(QStringLiteral("connected")));
    store->remove(QStringLiteral("connected"));
    // Removing a key that was never there is not an error.
    store->remove(QStringLiteral("never-there"));
    // Closes the store so that the next open reads the file.
    store.reset();

    store = open();
    EXPECT_FALSE(store->contains(QStringLiteral("connected")));
    // Only "user" is left: the removal of "connected" was written to the file.
    EXPECT_EQ(store->keys(), QStringList { QStringLiteral("user") });
}

TEST_F(StoreTest, OverwriteReplacesValueAndKind)
{
    auto store = open();
    store->put(QStringLiteral("k"), QStringLiteral("text"));
    // The second put replaces the text with a list, and the list is what the file keeps.
    store->put(QStringLiteral("k"), QStringList { QStringLiteral("x") });
    store.reset();
    EXPECT_EQ(open()->get(QStringLiteral("k")), QVariant(QStringList { QStringLiteral("x") }));
}

TEST_F(StoreTest, FileIsPrivateToItsOwnerAndLeavesNoTemporaries)
{
    auto store = open();
    store->put(QStringLiteral("a"), 1);
    store->put(QStringLiteral("b"), 2);
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(m_dir.filePath(QStringLiteral("data"))).constData(), &st), 0);
    // A directory the store creates gets 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a directory the store creates is private";
    // Only store.json is left in the directory, so no temporary file outlives the writes.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("data"))).entryList(QDir::Files),
        QStringList { QStringLiteral("store.json") });
}

// A directory that already exists keeps its mode: here the store goes straight into the temporary
// directory after it is set to 0755.
TEST_F(StoreTest, ExistingDirectoryKeepsItsMode)
{
    const QByteArray dir = QFile::encodeName(m_dir.path());
    ASSERT_EQ(::chmod(dir.constData(), 0755), 0);
    kvstore::Store::open(m_dir.filePath(QStringLiteral("store.json")))->put(QStringLiteral("k"), true);
    struct stat st { };
    ASSERT_EQ(::stat(dir.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(StoreTest, UnsupportedValueThrowsAndChangesNothing)
{
    auto store = open();
    store->put(QStringLiteral("k"), QStringLiteral("before"));
    // An invalid QVariant, a map, NaN and a QVariantList are each refused.
    const QVariant bad[] = { QVariant(), QVariantMap { { QStringLiteral("a"), 1 } }, QVariant(qQNaN()),
        QVariant(QVariantList { 1, 2 }) };
    for (const QVariant& value : bad) {
        try {
            store->put(QStringLiteral("k"), value);
            ADD_FAILURE() << "accepted " << value.typeName();
        } catch (const kvstore::Error& e) {
            EXPECT_EQ(e.code(), QStringLiteral("unsupported"));
        }
        // After each refusal the earlier value is still there.
        EXPECT_EQ(store->get(QStringLiteral("k")), QVariant(QStringLiteral("before")));
    }
}

TEST_F(StoreTest, FailedWriteThrowsAndKeepsTheValueInMemory)
{
    auto store = open();
    store->put(QStringLiteral("k"), 1);
    // A non-empty directory in the file's place makes the final rename fail, also for root.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(QDir().mkpath(path() + QStringLiteral("/blocker")));

    // Both the put and the remove fail, because the file's place is taken by a non-empty
    // directory.
    EXPECT_THROW(store->put(QStringLiteral("k"), 2), kvstore::Error);
    EXPECT_THROW(store->remove(QStringLiteral("k")), kvstore::Error);
    // The in-memory value is still 1: neither the failed put nor the failed remove changed it.
    EXPECT_EQ(store->get(QStringLiteral("k")).toLongLong(), 1);
    // store.json was deleted above, and the failed writes leave no temporary file in its
    // directory.
    EXPECT_EQ(QDir(m_dir.filePath(QStringLiteral("data"))).entryList(QDir::Files), QStringList {});
}

TEST_F(StoreTest, CorruptFileIsRefusedNotEmptied)
{
    QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
    // Empty text, text that is not JSON, a JSON array, an object without the format field, and a
    // stored value that is an object are each refused.
    const QByteArray contents[] = { "", "not json", "[1,2]", "{\"values\":{}}",
        "{\"format\":\"korvana-kvstore\",\"values\":{\"k\":{\"nested\":1}}}" };
    for (const QByteArray& text : contents) {
        SCOPED_TRACE(text.constData());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        try {
            open();
            ADD_FAILURE() << "opened";
        } catch (const kvstore::Error& e) {
            // Each one fails with "corrupt" and is not replaced by an empty store.
            EXPECT_EQ(e.code(), QStringLiteral("corrupt"));
        }
        QFile check(path());
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        // The file still holds exactly what was written into it.
        EXPECT_EQ(check.readAll(), text);
    }
}

TEST_F(StoreTest, LeftoverTemporaryOfAnInterruptedWriteIsIgnoredAndCleared)
{
    open()->put(QStringLiteral("k"), QStringLiteral("kept"));
    // A half-written temporary file beside the real one, as an interrupted write would leave.
    const QString leftover = path() + QStringLiteral(".tmp-Ab12Cd");
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"format\":\"korvana-kvstore\",\"values\":{\"k\":\"half-writ");
    file.close();

    auto store = open();
    // The value comes from the real file; the half-written temporary is ignored and then deleted.
    EXPECT_EQ(store->get(QStringLiteral("k")), QVariant(QStringLiteral("kept")));
    EXPECT_FALSE(QFile::exists(leftover));
}

} // namespace
