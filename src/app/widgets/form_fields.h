#pragma once

#include <QAbstractButton>
#include <QDate>
#include <QFrame>
#include <QIcon>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "widgets/countries.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The longest texts that the forms take: room for any real value, while a paste by mistake stays
// out of the documents and their search terms.
namespace formlimits {
constexpr int kNom = 100; // a first or last name, a user's or a programme's name
constexpr int kAdresse = 200;
constexpr int kTelephone = 20; // the number as typed
} // namespace formlimits

// A field check: the message to show, or none when the value is valid.
using Validator = std::function<std::optional<QString>(const QVariant& value)>;

namespace Validators {
// "Ce champ ne peut pas être vide." (or its English form) unless a message is given.
Validator required(const std::optional<QString>& message = std::nullopt);
// "La valeur doit avoir une longueur supérieure ou égale à N." unless a message is given;
// an empty value passes (pair it with required()).
Validator minLength(int length, const std::optional<QString>& message = std::nullopt);
// The standard text of minLength, in the interface language.
QString minLengthMessage(int length);
// "La valeur doit avoir une longueur inférieure ou égale à N.", the counterpart of minLength,
// counted the same way (UTF-16 code units).
Validator maxLength(int length);
QString maxLengthMessage(int length);
// A password as it will be stored (trimmed): required, then at least the minimum length, with
// the standard texts; with emptyIsTooShort an empty one gets the length text too.
Validator password(bool emptyIsTooShort = false);
// The first failing check decides.
Validator compose(QList<Validator> validators);
// True while the interface language is English (the profile's choice, else the stored one).
bool englishInterface();
} // namespace Validators

// The look shared by every field: white fill, rounded corners of 10, no border line, inner
// padding 10; the label floats above the field (not for the telephone field) and is the hint.
struct FormDecoration {
    QString label;
    QIcon prefixIcon;
    bool phone = false;
    QWidget* suffix = nullptr;
};

// A named field of a Form. Its message (when a check fails) shows under it as plain text.
class FormField : public QFrame {
    Q_OBJECT
public:
    FormField(const QString& name, QWidget* parent = nullptr);

    const QString& name() const { return m_name; }
    virtual QVariant value() const = 0;
    // What the field's check looks at: its value unless the field says otherwise.
    virtual QVariant checkedValue() const { return value(); }
    // Hands the value to the field's save handler, if any.
    virtual void save() { }
    void setValidator(Validator validator) { m_validator = std::move(validator); }
    // Runs the check and shows or clears its message.
    bool validate();
    QString errorText() const;

protected:
    // The message of the field's check, or none when it passes.
    virtual std::optional<QString> check() const;
    // Each field calls it when its value changes: a message already shown follows the new value
    // (gone once it is valid) rather than waiting for the next save. No message shows before one.
    void valueChanged();
    const Validator& validator() const { return m_validator; }
    // Lays out the floating label, the input row and the message line with the padding.
    void build(const FormDecoration& decoration, QWidget* input, const QMargins& padding);
    QLabel* m_floatingLabel = nullptr;

private:
    QString m_name;
    Validator m_validator;
    QLabel* m_error = nullptr;
};

// The fields under a widget, by name: saves and checks them together.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);
    QVBoxLayout* body() const { return m_body; }

    QList<FormField*> fields() const;
    FormField* field(const QString& name) const;
    QVariant value(const QString& name) const;
    QVariantMap values() const;
    // Saves every field, then checks every field (all messages shown); true when all are valid.
    bool saveAndValidate();

private:
    QVBoxLayout* m_body;
};

class FormTextField : public FormField {
    Q_OBJECT
public:
    struct Options {
        QString initialValue;
        std::function<void(const QString&)> onChanged {};
        QIcon prefixIcon {};
        QWidget* suffix = nullptr;
        Validator validator {};
        // The longest text the form takes (0: no limit), after the field's own check. A longer
        // text, typed, pasted or stored, stays as it is and is refused until it is shortened.
        int maxLength = 0;
        // Groups digits while typing (French, no decimals); the value is a whole number, 0 when empty.
        // Typing gives digits only; a negative initial value keeps its leading "-".
        bool money = false;
        bool obscureText = false;
        QMargins padding { 10, 10, 10, 10 };
    };
    // Throws FormatException for a money field whose initial value is not an integer.
    FormTextField(const QString& label, const QString& name, const Options& options, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }
    // Text, or for a money field the whole amount (qint64): 0 when empty, null when it does not fit.
    QVariant value() const override;
    // The checks of a money field with no digit typed get its empty text, although its value is
    // 0; otherwise they get the value (null for an amount too large).
    QVariant checkedValue() const override;

    static QString groupDigits(const QString& digits);

protected:
    // A money field refuses an amount too large for 64 bits with "Montant invalide", unless its
    // own check gives that amount a text that an empty field does not get (the sale's fee).
    std::optional<QString> check() const override;

private:
    void reformatMoney();
    QLineEdit* m_edit;
    bool m_money;
    int m_maxLength;
    // The text starts with the "-" of a negative initial amount, which typing cannot bring back.
    bool m_negative = false;
};

// The international telephone field: a country selector (calling code) before the national
// number, which is taken as typed. Saving reports the calling code with "+" and the number.
class PhoneField : public FormField {
    Q_OBJECT
public:
    using SaveHandler = std::function<void(const QString& dialCode, const QString& number)>;
    PhoneField(SaveHandler onSaved, const QMargins& padding = { 10, 10, 10, 10 }, QWidget* parent = nullptr);

    const Country& country() const { return m_country; }
    void setCountry(const Country& country);
    QString dialCode() const { return QStringLiteral("+") + m_country.indicatif; }
    // The longest national number the form takes (0: no limit), after the field's own check.
    void setMaxLength(int length) { m_maxLength = length; }
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* countryButton() const { return m_countryButton; }
    // The complete number: calling code with "+" then the national number.
    QVariant value() const override;
    void save() override;
    // Opens the country picker (not modal to the loop: it answers through setCountry).
    void openPicker();

protected:
    std::optional<QString> check() const override;

private:
    SaveHandler m_onSaved;
    Country m_country;
    QToolButton* m_countryButton;
    QLineEdit* m_edit;
    int m_maxLength = 0;
};

class ComboBoxField : public FormField {
    Q_OBJECT
public:
    // An item whose value differs from the text shown.
    struct Item {
        QString value;
        QString text;
    };
    struct Options {
        std::optional<QString> initialValue;
        // Gets the chosen item's value (its text for a plain list).
        std::function<void(const QString&)> onChanged;
        QMargins padding { 10, 10, 10, 10 };
        Validator validator;
    };
    ComboBoxField(const QString& label, const QStringList& items, const QString& name, const Options& options,
        QWidget* parent = nullptr);
    // Long texts are cut with an ellipsis.
    ComboBoxField(const QString& label, const QList<Item>& items, const QString& name, const Options& options,
        QWidget* parent = nullptr);
    QComboBox* comboBox() const { return m_combo; }
    // The chosen item's value. An initial value missing from the items (a list not read yet, an
    // item since removed) stays the value, shown as no choice, until the user chooses.
    QVariant value() const override;

private:
    QComboBox* m_combo;
    QStringList m_values;
    std::optional<QString> m_kept;
};

struct DateRange {
    QDate start;
    QDate end;
    bool operator==(const DateRange&) const = default;
};

// A read-only field "Période" that opens the date-range picker; its value is the list of the
// two dates, or null before a choice. With onCleared, a clear button after a choice empties the
// field and reports that there is none.
class DateRangeField : public FormField {
    Q_OBJECT
public:
    DateRangeField(const QDate& first, const QDate& last, std::function<void(const DateRange&)> onChanged,
        const QMargins& padding, QWidget* parent = nullptr, std::function<void()> onCleared = {});
    QVariant value() const override;
    std::optional<DateRange> range() const { return m_range; }
    void setRange(const DateRange& range);
    void clear();
    QToolButton* clearButton() const { return m_clear; }
    void openPicker();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDate m_first;
    QDate m_last;
    std::function<void(const DateRange&)> m_onChanged;
    std::optional<DateRange> m_range;
    QLineEdit* m_edit;
    std::function<void()> m_onCleared;
    QToolButton* m_clear = nullptr;
};

// An on/off switch drawn as a track and a knob.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return { 44, 24 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The switch "Statut du compte"; its value is the switch's state.
class SwitchField : public FormField {
    Q_OBJECT
public:
    SwitchField(bool initialValue, const QString& name, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    ToggleSwitch* toggle() const { return m_toggle; }
    QVariant value() const override;

private:
    ToggleSwitch* m_toggle;
};
