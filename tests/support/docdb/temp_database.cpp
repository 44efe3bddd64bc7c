#include "support/docdb/temp_database.h"

namespace testsupport {

TempDatabase::TempDatabase()
{
    m_db = docdb::Firestore::open(path());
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
    m_db = docdb::Firestore::open(path());
}

} // namespace testsupport
