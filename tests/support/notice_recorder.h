/*
 * Collects each NoticeRecord that NoticeCenter's noticeShown signal carries, for as long as the
 * recorder lives. The connection is made in the constructor and dropped in the destructor. Copying
 * is disabled because the lambda captures this.
 */
#pragma once

#include <QList>
#include <QMetaObject>

#include "widgets/notice.h"

namespace testsupport {

// Records every notice the App asks for while it lives.
class NoticeRecorder {
public:
    NoticeRecorder()
    {
        // The connection has no context object, so only the destructor's disconnect keeps the
        // lambda from running after the recorder is gone.
        m_connection = QObject::connect(&NoticeCenter::instance(), &NoticeCenter::noticeShown,
                                        [this](const NoticeRecord& record) { m_records.append(record); });
    }
    ~NoticeRecorder() { QObject::disconnect(m_connection); }
    NoticeRecorder(const NoticeRecorder&) = delete;
    NoticeRecorder& operator=(const NoticeRecorder&) = delete;

    const QList<NoticeRecord>& records() const { return m_records; }
    // Messages come back in the order they were recorded.
    QStringList messages() const
    {
        QStringList out;
        for (const auto& r : m_records)
            out << r.message;
        return out;
    }
    void clear() { m_records.clear(); }

private:
    QList<NoticeRecord> m_records;
    QMetaObject::Connection m_connection;
};

} // namespace testsupport
