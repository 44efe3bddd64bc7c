/*
 * Keeps one database open on a file in its temporary directory. reopen drops the handle before
 * opening the same path with the stored options, and the one-argument reopen replaces those
 * options first.
 */
#include "support/docdb/temp_database.h"

namespace testsupport {

TempDatabase::TempDatabase(docdb::OpenOptions options) : m_options(options)
{
    m_db = docdb::Firestore::open(path(), m_options);
}

TempDatabase::~TempDatabase()
{
    close();
}

void TempDatabase::close()
{
    m_db.reset();
}

void TempDatabase::reopen()
{
    m_db.reset();
    m_db = docdb::Firestore::open(path(), m_options);
}

void TempDatabase::reopen(docdb::OpenOptions options)
{
    m_options = options;
    reopen();
}

} // namespace testsupport
