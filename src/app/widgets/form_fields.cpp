/*
 * Provides the form framework. Validators turn a value into an optional error message. FormField
 * lays out a floating label, the input, an optional suffix and a hidden error line. Form finds its
 * fields among its descendants. Each concrete field supplies value() and may override
 * checkedValue(), check() and save(); validate() runs check() and shows or hides the error line.
 * Messages follow the interface language, English or French.
 */
#include "widgets/form_fields.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app_services.h"
#include "engine/service_names.h"
#include "localization.h"
#include "platform/auth/password_rule.h"
#include "platform/kvstore/store.h"
#include "theme.h"
#include "utils/hex_color.h"
#include "widgets/icons.h"
#include "widgets/pickers.h"

namespace {

const QLocale kFrench(QLocale::French, QLocale::France);

const QString kInputStyle = QStringLiteral(
    "QLineEdit, QComboBox { background: white; border: none; border-radius: 10px; padding: 10px; color: black; }"
    "QToolButton#countryButton { background: white; border: none; border-radius: 10px; padding: 8px; color: black; }");

// Invalid or null values, empty strings and empty lists count as empty; anything else, including 0
// and false, counts as a value.
bool isEmptyValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() == QMetaType::QString)
        return value.toString().isEmpty(); // spaces count as a value
    if (value.typeId() == QMetaType::QVariantList)
        return value.toList().isEmpty();
    return false;
}

} // namespace

namespace Validators {

bool englishInterface()
{
    // An applied locale wins. Only when none is applied does the stored setting decide, and any
    // locale not starting with en gives French.
    QString locale = localization::appliedLocale();
    if (locale.isEmpty()) {
        if (auto box = app::registry().find<kvstore::Store>(engine::services::kKeyValue))
            locale = localization::storedLocale(*box);
    }
    return locale.startsWith(QLatin1String("en"));
}

Validator required(const std::optional<QString>& message)
{
    return [message](const QVariant& value) -> std::optional<QString> {
        if (!isEmptyValue(value))
            return std::nullopt;
        if (message)
            return *message;
        return englishInterface() ? QStringLiteral("This field cannot be empty.")
                                  : QStringLiteral("Ce champ ne peut pas être vide.");
    };
}

Validator minLength(int length, const std::optional<QString>& message)
{
    return [length, message](const QVariant& value) -> std::optional<QString> {
        const QString text = value.toString();
        // An empty value passes, leaving emptiness to required; the length counts QString code
        // units.
        if (isEmptyValue(value) || text.size() >= length)
            return std::nullopt;
        if (message)
            return *message;
        return minLengthMessage(length);
    };
}

QString minLengthMessage(int length)
{
    return englishInterface()
        ? QStringLiteral("Value must have a length greater than or equal to %1.").arg(length)
        : QStringLiteral("La valeur doit avoir une longueur supérieure ou égale à %1.").arg(length);
}

Validator maxLength(int length)
{
    return [length](const QVariant& value) -> std::optional<QString> {
        if (value.toString().size() <= length)
            return std::nullopt;
        return maxLengthMessage(length);
    };
}

QString maxLengthMessage(int length)
{
    return englishInterface()
        ? QStringLiteral("Value must have a length less than or equal to %1.").arg(length)
        : QStringLiteral("La valeur doit avoir une longueur inférieure ou égale à %1.").arg(length);
}

Validator password(bool emptyIsTooShort)
{
    // With emptyIsTooShort, an empty password reports the minimum-length message instead of the
    // empty-field one.
    const Validator empty
        = required(emptyIsTooShort ? std::optional(minLengthMessage(auth::kMinimumPasswordLength)) : std::nullopt);
    return [empty](const QVariant& value) -> std::optional<QString> {
        // Both checks below see the normalised text, not the raw input.
        const QString text = auth::normalizedPassword(value.toString());
        if (auto message = empty(text))
            return message;
        // Counted in characters, as the sign-in store counts them.
        if (text.toUcs4().size() < auth::kMinimumPasswordLength)
            return minLengthMessage(auth::kMinimumPasswordLength);
        return std::nullopt;
    };
}

Validator compose(QList<Validator> validators)
{
    return [validators](const QVariant& value) -> std::optional<QString> {
        // Validators run in order and the first message wins; empty std::function entries are
        // skipped.
        for (const Validator& v : validators) {
            if (!v)
                continue;
            if (auto message = v(value))
                return message;
        }
        return std::nullopt;
    };
}

} // namespace Validators

// ---- FormField and Form ----

FormField::FormField(const QString& name, QWidget* parent) : QFrame(parent), m_name(name)
{
    setObjectName(name);
    setStyleSheet(kInputStyle);
}

void FormField::build(const FormDecoration& decoration, QWidget* input, const QMargins& padding)
{
    // Installs the field's layout, so each subclass constructor calls it once, after building its
    // input.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(2);
    // The phone flag or an empty label leaves no floating label, and m_floatingLabel stays unset.
    if (!decoration.phone && !decoration.label.isEmpty()) {
        m_floatingLabel = new QLabel(decoration.label, this);
        m_floatingLabel->setTextFormat(Qt::PlainText);
        m_floatingLabel->setObjectName(QStringLiteral("floatingLabel"));
        m_floatingLabel->setStyleSheet(
            QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kTextMuted)));
        layout->addWidget(m_floatingLabel);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(input, 1);
    if (decoration.suffix) {
        // The suffix is reparented, so the field owns it.
        decoration.suffix->setParent(this);
        row->addWidget(decoration.suffix);
    }
    layout->addLayout(row);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme::css(theme::kDanger)));
    m_error->hide();
    layout->addWidget(m_error);
}

std::optional<QString> FormField::check() const
{
    // Without a validator a field is always valid. Subclasses change what gets checked through
    // checkedValue().
    return m_validator ? m_validator(checkedValue()) : std::nullopt;
}

bool FormField::validate()
{
    const std::optional<QString> message = check();
    if (m_error) {
        m_error->setText(message.value_or(QString()));
        m_error->setVisible(message.has_value());
    }
    return !message;
}

void FormField::valueChanged()
{
    // Revalidates only while an error is showing. Errors therefore clear as the user fixes them,
    // but do not appear during first typing.
    if (!errorText().isEmpty())
        validate();
}

QString FormField::errorText() const
{
    return m_error && !m_error->isHidden() ? m_error->text() : QString();
}

Form::Form(QWidget* parent) : QWidget(parent), m_body(new QVBoxLayout(this))
{
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
}

QList<FormField*> Form::fields() const
{
    // findChildren searches all descendants, so fields inside nested widgets belong to the form
    // too.
    return findChildren<FormField*>();
}

FormField* Form::field(const QString& name) const
{
    // With duplicate names the first match in child order is returned, while values() keeps the
    // last one, since the map insert replaces.
    for (FormField* f : fields()) {
        if (f->name() == name)
            return f;
    }
    return nullptr;
}

QVariant Form::value(const QString& name) const
{
    FormField* f = field(name);
    return f ? f->value() : QVariant();
}

QVariantMap Form::values() const
{
    QVariantMap map;
    for (FormField* f : fields())
        map.insert(f->name(), f->value());
    return map;
}

bool Form::saveAndValidate()
{
    const QList<FormField*> all = fields();
    // Every field saves before any field validates, so save handlers run even when the form turns
    // out invalid.
    for (FormField* f : all)
        f->save();
    bool valid = true;
    for (FormField* f : all)
        valid = f->validate() && valid;
    return valid;
}

// ---- Text and money ----

FormTextField::FormTextField(const QString& label, const QString& name, const Options& options, QWidget* parent) :
    FormField(name, parent), m_edit(new QLineEdit(this)), m_money(options.money), m_maxLength(options.maxLength)
{
    // The label serves both as placeholder and, through build, as floating label.
    m_edit->setPlaceholderText(label);
    if (!options.prefixIcon.isNull())
        m_edit->addAction(options.prefixIcon, QLineEdit::LeadingPosition);
    if (options.obscureText)
        m_edit->setEchoMode(QLineEdit::Password);
    setValidator(options.validator);
    // The initial value must parse as a whole signed number, or FormatException is thrown.
    if (m_money) {
        if (!options.initialValue.isEmpty()) {
            bool ok = false;
            const qint64 amount = options.initialValue.trimmed().toLongLong(&ok);
            if (!ok)
                throw FormatException(QStringLiteral("Montant invalide : %1").arg(options.initialValue));
            m_negative = amount < 0;
            m_edit->setText(groupThousands(amount));
        }
        // Qt runs slots in connection order, so reformatting happens before onChanged, which then
        // sees the grouped text.
        connect(m_edit, &QLineEdit::textEdited, this, [this] { reformatMoney(); });
    } else {
        m_edit->setText(options.initialValue);
    }
    if (options.onChanged)
        connect(
            m_edit, &QLineEdit::textEdited, this, [this, onChanged = options.onChanged] { onChanged(m_edit->text()); });
    connect(m_edit, &QLineEdit::textChanged, this, &FormTextField::valueChanged);
    build({ label, options.prefixIcon, false, options.suffix }, m_edit, options.padding);
}

namespace {

QString digitsOf(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits;
}

// Grouped when it fits in 64 bits, else as it stands.
QString groupSigned(const QString& digits)
{
    bool ok = false;
    const qint64 amount = digits.toLongLong(&ok);
    return ok ? groupThousands(amount) : digits;
}

} // namespace

QString FormTextField::groupDigits(const QString& digits)
{
    // Non-digits, a minus included, are dropped before grouping.
    return groupSigned(digitsOf(digits));
}

void FormTextField::reformatMoney()
{
    const QString text = m_edit->text();
    const int cursor = m_edit->cursorPosition();
    int digitsBefore = 0;
    for (int i = 0; i < cursor && i < text.size(); ++i)
        digitsBefore += text.at(i).isDigit() ? 1 : 0;
    // Typing gives digits only: a "-" stays only where a stored negative amount put it.
    const QString digits = digitsOf(text);
    // A minus survives only if the amount was already negative, still has digits and the text
    // still starts with it; a typed minus on a positive amount is discarded.
    m_negative = m_negative && !digits.isEmpty() && text.startsWith(QLatin1Char('-'));
    const QString grouped = groupSigned(m_negative ? QLatin1Char('-') + digits : digits);
    // Leaving text that is already grouped alone keeps setText from moving the cursor.
    if (grouped == text)
        return;
    m_edit->setText(grouped);
    // The cursor goes back to just after the same number of digits as before, skipping any
    // separators grouping added. A leading minus is stepped over first. Example: with three digits
    // before the cursor, it lands right after the third digit of the new text.
    int position = m_negative && cursor > 0 ? 1 : 0;
    for (int seen = 0; position < grouped.size() && seen < digitsBefore; ++position)
        seen += grouped.at(position).isDigit() ? 1 : 0;
    m_edit->setCursorPosition(position);
}

QVariant FormTextField::value() const
{
    if (!m_money)
        return m_edit->text();
    const QString text = m_edit->text();
    const QString digits = digitsOf(text);
    // No digits reads as 0, not as empty; checkedValue handles the empty case for validators.
    if (digits.isEmpty())
        return qint64(0);
    // Whole francs only; an amount beyond 64 bits is no amount rather than a wrapped one.
    bool ok = false;
    const qint64 amount = (text.startsWith(QLatin1Char('-')) ? QLatin1Char('-') + digits : digits).toLongLong(&ok);
    return ok ? QVariant(amount) : QVariant();
}

QVariant FormTextField::checkedValue() const
{
    const QString text = m_edit->text();
    // Validators get an empty string when there are no digits, where value() would give 0 and pass
    // a required check.
    if (m_money && std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); }))
        return QStringLiteral("");
    return value();
}

std::optional<QString> FormTextField::check() const
{
    const std::optional<QString> message = FormField::check();
    if (!m_money) {
        if (message || m_maxLength <= 0)
            return message;
        // The length limit is checked only after the field's own validator passed, and only for a
        // positive limit.
        return Validators::maxLength(m_maxLength)(m_edit->text());
    }
    const QVariant checked = checkedValue();
    // checkedValue is null only when value() could not parse the digits.
    if (!checked.isNull())
        return message;
    // An amount too large. A check that tells it apart from an empty field keeps its text (the
    // sale's fee); one that cannot, as a required rule, would call it empty.
    if (message && message != validator()(QStringLiteral("")))
        return message;
    return QStringLiteral("Montant invalide");
}

// ---- Telephone ----

PhoneField::PhoneField(SaveHandler onSaved, const QMargins& padding, QWidget* parent) :
    FormField(QStringLiteral("telephone"), parent),
    m_onSaved(std::move(onSaved)),
    m_country(countryByCode(QStringLiteral("GN"))),
    m_countryButton(new QToolButton(this)),
    m_edit(new QLineEdit(this))
{
    m_countryButton->setObjectName(QStringLiteral("countryButton"));
    m_countryButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_countryButton->setCursor(Qt::PointingHandCursor);
    m_edit->setPlaceholderText(QStringLiteral("Numéro de téléphone"));
    m_edit->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    auto* input = new QWidget(this);
    auto* row = new QHBoxLayout(input);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(m_countryButton);
    row->addWidget(m_edit, 1);
    build({ QStringLiteral("Numéro de téléphone"), {}, true, nullptr }, input, padding);
    connect(m_countryButton, &QToolButton::clicked, this, &PhoneField::openPicker);
    connect(m_edit, &QLineEdit::textChanged, this, &PhoneField::valueChanged);
    // Fills the country button for the default GN country.
    setCountry(m_country);
}

void PhoneField::setCountry(const Country& country)
{
    m_country = country;
    m_countryButton->setText(QStringLiteral("%1 +%2 ▾").arg(country.code, country.indicatif));
    m_countryButton->setToolTip(country.nom);
}

QVariant PhoneField::value() const
{
    return dialCode() + m_edit->text();
}

std::optional<QString> PhoneField::check() const
{
    const std::optional<QString> message = FormField::check();
    if (message || m_maxLength <= 0)
        return message;
    return Validators::maxLength(m_maxLength)(m_edit->text());
}

void PhoneField::save()
{
    // The dial code and the local number go to the handler separately, whereas value() joins them.
    if (m_onSaved)
        m_onSaved(dialCode(), m_edit->text());
}

void PhoneField::openPicker()
{
    auto* picker = new CountryPickerDialog(window());
    // The dialog deletes itself on close; a chosen country replaces the field's.
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &CountryPickerDialog::countryChosen, this, &PhoneField::setCountry);
    picker->show();
}

// ---- Drop-down ----

namespace {
QList<ComboBoxField::Item> plainItems(const QStringList& texts)
{
    QList<ComboBoxField::Item> items;
    // A plain list uses each text as its own value.
    for (const QString& text : texts)
        items.append({ text, text });
    return items;
}
} // namespace

ComboBoxField::ComboBoxField(
    const QString& label, const QStringList& items, const QString& name, const Options& options, QWidget* parent) :
    ComboBoxField(label, plainItems(items), name, options, parent)
{
}

ComboBoxField::ComboBoxField(
    const QString& label, const QList<Item>& items, const QString& name, const Options& options, QWidget* parent) :
    FormField(name, parent), m_combo(new QComboBox(this))
{
    for (const Item& item : items) {
        m_combo->addItem(item.text);
        // The text is repeated as tooltip because the view elides long entries.
        m_combo->setItemData(m_combo->count() - 1, item.text, Qt::ToolTipRole);
        m_values.append(item.value);
    }
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_combo->setMinimumContentsLength(12);
    m_combo->view()->setTextElideMode(Qt::ElideRight);
    m_combo->setPlaceholderText(label);
    // An initial value not among the items selects no row, so the placeholder shows. The value is
    // kept in m_kept, and value() returns it until the user activates an item.
    const int index = options.initialValue ? int(m_values.indexOf(*options.initialValue)) : -1;
    m_combo->setCurrentIndex(index);
    if (options.initialValue && index < 0)
        m_kept = options.initialValue;
    setValidator(options.validator);
    // activated fires on user choice only. It drops the kept value and passes the chosen item's
    // value to onChanged.
    connect(m_combo, &QComboBox::activated, this, [this, onChanged = options.onChanged](int i) {
        m_kept.reset();
        if (onChanged && i >= 0 && i < m_values.size())
            onChanged(m_values[i]);
    });
    connect(m_combo, &QComboBox::currentIndexChanged, this, &ComboBoxField::valueChanged);
    build({ label, {}, false, nullptr }, m_combo, options.padding);
}

QVariant ComboBoxField::value() const
{
    const int index = m_combo->currentIndex();
    if (index >= 0 && index < m_values.size())
        return m_values[index];
    return m_kept ? QVariant(*m_kept) : QVariant();
}

// ---- Date range ----

DateRangeField::DateRangeField(const QDate& first, const QDate& last, std::function<void(const DateRange&)> onChanged,
    const QMargins& padding, QWidget* parent, std::function<void()> onCleared) :
    FormField(QStringLiteral("date_sport"), parent),
    m_first(first),
    m_last(last),
    m_onChanged(std::move(onChanged)),
    m_edit(new QLineEdit(this)),
    m_onCleared(std::move(onCleared))
{
    // Read-only: a mouse release on the edit opens the picker through eventFilter.
    m_edit->setReadOnly(true);
    m_edit->setPlaceholderText(QStringLiteral("Période"));
    m_edit->installEventFilter(this);
    // The clear button exists only when onCleared is given, and shows only while a range is set.
    if (m_onCleared) {
        m_clear = new QToolButton(this);
        m_clear->setObjectName(QStringLiteral("clearPeriod"));
        m_clear->setIcon(icons::clear(QColor(0x757575), 16));
        m_clear->setToolTip(QStringLiteral("Effacer"));
        m_clear->setAutoRaise(true);
        m_clear->setCursor(Qt::PointingHandCursor);
        m_clear->setVisible(false);
        connect(m_clear, &QToolButton::clicked, this, &DateRangeField::clear);
    }
    build({ QStringLiteral("Période"), {}, false, m_clear }, m_edit, padding);
}

QVariant DateRangeField::value() const
{
    if (!m_range)
        return {};
    // A two-element list, start then end; null while no range is set.
    return QVariantList { m_range->start, m_range->end };
}

void DateRangeField::setRange(const DateRange& range)
{
    m_range = range;
    const QString format = QStringLiteral("dd/MM/yyyy");
    m_edit->setText(
        kFrench.toString(range.start, format) + QStringLiteral(" - ") + kFrench.toString(range.end, format));
    if (m_clear)
        m_clear->setVisible(true);
    // Revalidation runs before the callback, so the field's error state is current when the
    // callback runs.
    valueChanged();
    if (m_onChanged)
        m_onChanged(range);
}

void DateRangeField::clear()
{
    m_range.reset();
    m_edit->clear();
    if (m_clear)
        m_clear->setVisible(false);
    valueChanged();
    if (m_onCleared)
        m_onCleared();
}

void DateRangeField::openPicker()
{
    auto* picker = new DateRangePickerDialog(m_first, m_last, window());
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // The picker starts from the current range when one is set.
    if (m_range)
        picker->setInitialRange(m_range->start, m_range->end);
    connect(picker, &DateRangePickerDialog::rangeChosen, this, [this](const QDate& start, const QDate& end) {
        setRange({ start, end });
    });
    picker->show();
}

bool DateRangeField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::MouseButtonRelease)
        openPicker();
    return FormField::eventFilter(watched, event);
}

// ---- Switch ----

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is inset 2 horizontally and 4 vertically, and the knob is height - 4 across.
    // Example: a 40 by 20 switch gets a 16-pixel knob at x 2 when off and x 22 when on.
    const QRectF track = QRectF(rect()).adjusted(2, 4, -2, -4);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? QColor::fromRgba(theme::kPrimary).lighter(180) : QColor(0xBDBDBD));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = height() - 4;
    const QRectF knob(isChecked() ? width() - d - 2 : 2, 2, d, d);
    p.setBrush(isChecked() ? QColor::fromRgba(theme::kPrimary) : QColor(0xFAFAFA));
    p.drawEllipse(knob);
}

SwitchField::SwitchField(bool initialValue, const QString& name, std::function<void(bool)> onChanged, QWidget* parent) :
    FormField(name, parent), m_toggle(new ToggleSwitch(this))
{
    m_toggle->setChecked(initialValue);
    auto* input = new QWidget(this);
    auto* row = new QHBoxLayout(input);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("Statut du compte"), input);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1);
    row->addWidget(m_toggle);
    connect(m_toggle, &QAbstractButton::toggled, this, &SwitchField::valueChanged);
    // onChanged hears every toggle after the initial setChecked, including later programmatic
    // ones, and runs after revalidation because it is connected second.
    if (onChanged)
        connect(m_toggle, &QAbstractButton::toggled, this, onChanged);
    // The phone flag suppresses the floating label; the fixed text label sits inside the input row
    // instead.
    build({ QString(), {}, true, nullptr }, input, QMargins());
}

QVariant SwitchField::value() const
{
    return m_toggle->isChecked();
}
