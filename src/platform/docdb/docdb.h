#pragma once

// The document database: Firestore-shaped collections of typed documents on one SQLite file.
//
//   auto db = docdb::Firestore::open(path);           // throws docdb::Error
//   auto membres = db->collection("membres");
//   docdb::DocumentReference ref = co_await membres.add({{"nom", "DIALLO"}, {"card_uuid", "04a1b2"}});
//   co_await ref.update({{"membre.card_uuid", docdb::FieldValue::deleteField()},
//                        {"carte_liberée_le", docdb::FieldValue::serverTimestamp()}});
//   docdb::QuerySnapshot page = co_await db->collection("abonnements")
//                                   .where("membre.card_uuid", "==", uid)
//                                   .orderBy("endDate", true).limit(25).get();
//   qint64 n = co_await db->collection("presences").where("date", "==", day).count();
//   auto agg = co_await query.aggregate({docdb::AggregateField::count(), docdb::AggregateField::sum("montantTotal")});
//   std::vector<docdb::ElementRow> rows = co_await db->runElementQuery(elementQuery); // element_query.h
//   docdb::GroupedResult sums = co_await db->groupElements(elementQuery, grouping);   // or groupDocuments
//   auto batch = db->batch(); batch.update(ref, {...}); co_await batch.commit();   // all or nothing
//   engine::Subscription sub = query.snapshots([](const docdb::QuerySnapshot& s) { ... },
//                                              [](const docdb::Error& e) { ... });
//
// Every operation is a QCoro::Task whose SQL runs on the database's own threads; results and
// listener calls arrive on the event loop that opened the database, never inside the call.
// Keep temporaries with destructors out of co_await expressions (GCC 12 mishandles them):
//   auto task = ref.get(); DocumentSnapshot s = co_await task; Values read back with the kind they
// were written with (docdb::Value); queries follow the cloud rules (kinds never match each
// other, integers and doubles compare as numbers, documents without an ordered field are left
// out). Field paths are dotted code constants; every value is a bound SQL parameter.
// Whole collections are read in chunks with limit(n) and startAfter(last document); a single
// get() of a large collection decodes all of it at once.
// The file layout is described in docs/storage.md.

#include "platform/docdb/element_query.h"
#include "platform/docdb/error.h"
#include "platform/docdb/firestore.h"
#include "platform/docdb/reference.h"
#include "platform/docdb/snapshot.h"
#include "platform/docdb/value.h"
#include "platform/docdb/write_batch.h"
