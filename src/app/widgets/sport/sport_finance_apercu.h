#pragma once

#include <QByteArray>
#include <QPageSize>
#include <QWidget>

#include <qcoro/qcorotask.h>

class QBuffer;
class QComboBox;
class QPdfDocument;
class QPdfView;
class QPushButton;

// The in-window preview of the report's PDF, with the page format to print on and printing of
// the same bytes. The content of the preview sheet.
class SportFinanceApercu : public QWidget {
    Q_OBJECT
public:
    explicit SportFinanceApercu(QByteArray bytes, QWidget* parent = nullptr);
    ~SportFinanceApercu() override;

    QPdfDocument* document() const { return m_document; }
    QPdfView* vue() const { return m_vue; }
    QComboBox* formats() const { return m_formats; }
    QPushButton* boutonImprimer() const { return m_imprimer; }
    // The format chosen in the list (A4 or Letter).
    QPageSize formatChoisi() const;
    // Prints the bytes on the chosen format; failures become an error notice.
    QCoro::Task<> imprimer();

private:
    QByteArray m_bytes;
    QBuffer* m_buffer;
    QPdfDocument* m_document;
    QPdfView* m_vue;
    QComboBox* m_formats;
    QPushButton* m_imprimer;
    bool m_impressionEnCours = false;
};
