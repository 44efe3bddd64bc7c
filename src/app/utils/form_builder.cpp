#include "utils/form_builder.h"

#include "widgets/notice.h"

void MakeForm::successMessage(const QString& message, const QString& title)
{
    NoticeCenter::instance().show({NoticeKind::success, title, message, 3});
}

void MakeForm::errorMessage(const QString& message, const QString& title, int seconds)
{
    NoticeCenter::instance().show({NoticeKind::error, title, message, seconds});
}
