/*
 * Answers queries about a text field from the live item's properties and methods, reached by name
 * because the item classes are private to Qt Quick. Contents leave through readableText(), which
 * swaps a secret for masking characters; the value, substring and boundary queries all build on
 * it, so the secrecy decision in isSecret() covers them together. Offsets count positions in that
 * string and are shared with the cursor, selection and geometry methods. The item is held by a
 * QPointer and may vanish between calls, so methods check field() before using it.
 */
#include "Platform/AccessibleTextField.h"

#include "Platform/AccessibleField.h"
#include "Platform/AccessibleScopeInterface.h"
#include "Platform/TextBoundaries.h"

#include <QQuickWindow>

namespace {
constexpr int normalEchoMode = 0; // TextInput.Normal

// The piece of `text` in `span`, with the span's ends handed back.
QString piece(const QString &text, TextBoundaries::Span span, int *startOffset, int *endOffset)
{
    *startOffset = span.start;
    *endOffset = span.end;
    // An absent or empty span gives an empty string, though its ends have already been handed
    // back. A span from 2 to 5 of "abcdefg" gives "cde".
    if (span.start < 0 || span.end <= span.start)
        return {};
    return text.mid(span.start, span.end - span.start);
}
} // namespace

AccessibleTextField::AccessibleTextField(QQuickItem *field)
    : QAccessibleObject(field)
    , m_field(field)
{
}

bool AccessibleTextField::serves(const QObject *object)
{
    return object && object->isQuickItemType()
        && (object->inherits("QQuickTextInput") || object->inherits("QQuickTextEdit"));
}

bool AccessibleTextField::isSecret(const QObject *field)
{
    if (!field)
        return false;
    // The explicit flag is checked first because it has to hold even while the echo mode is normal
    // and the text is shown in clear.
    if (const AccessibleField *extra = AccessibleField::of(field); extra && extra->secret())
        return true;
    const QVariant echoMode = field->property("echoMode");
    // A multi-line field has no echoMode property, so the value is invalid and the field counts as
    // not secret. For a single-line field every mode other than normal is secret, including the
    // one that shows nothing.
    return echoMode.isValid() && echoMode.toInt() != normalEchoMode;
}

QObject *AccessibleTextField::accessibleProperties() const
{
    if (!field())
        return nullptr;
    // The children are searched instead of asking QML for the attached object, so that a query
    // does not create one.
    for (QObject *child : field()->children()) {
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    }
    return nullptr;
}

bool AccessibleTextField::multiLine() const
{
    return field() && field()->inherits("QQuickTextEdit");
}

bool AccessibleTextField::readOnly() const
{
    return field() && field()->property("readOnly").toBool();
}

QString AccessibleTextField::readableText() const
{
    if (!field())
        return {};
    const int length = field()->property("length").toInt();
    // The mask is as long as the real text, so offsets, cursor position and characterCount() still
    // agree with it: a six-character password reads as six masking characters. This test has to
    // stay ahead of the branches that fetch the real text.
    if (isSecret(field()))
        return QString(length, maskCharacter);
    if (multiLine()) {
        // The plain text, also where the field shows rich text.
        QString plain;
        // The result is written into `plain` during the call; if the method cannot be invoked, it
        // stays empty.
        QMetaObject::invokeMethod(field(), "getText", Q_RETURN_ARG(QString, plain), Q_ARG(int, 0), Q_ARG(int, length));
        return plain;
    }
    return field()->property("text").toString();
}

QAccessibleInterface *AccessibleTextField::parent() const
{
    return AccessibleScopeInterface::enclosing(field());
}

QWindow *AccessibleTextField::window() const
{
    return field() ? field()->window() : nullptr;
}

QString AccessibleTextField::text(QAccessible::Text type) const
{
    if (!field())
        return {};
    const QObject *properties = accessibleProperties();
    const QString placeholder = field()->property("placeholderText").toString();
    switch (type) {
    case QAccessible::Name: {
        // Names are tried from the most to the least specific: AccessibleField, Accessible, the
        // surrounding combo box, then the placeholder. An empty name counts as missing and lets
        // the next source answer.
        if (const AccessibleField *extra = AccessibleField::of(field()); extra && !extra->name().isEmpty())
            return extra->name();
        const QString name = properties ? properties->property("name").toString() : QString();
        if (!name.isEmpty())
            return name;
        // The field inside a combo box shows the choice; the box's name says what is chosen.
        if (QQuickItem *box = field()->parentItem(); box && box->inherits("QQuickComboBox")) {
            if (QAccessibleInterface *boxInterface = QAccessible::queryAccessibleInterface(box))
                return boxInterface->text(QAccessible::Name);
        }
        return placeholder;
    }
    case QAccessible::Description: {
        const QString description = properties ? properties->property("description").toString() : QString();
        if (!description.isEmpty())
            return description;
        // The placeholder is not read out twice. With the placeholder "Search" and no other name,
        // the name is "Search" and the description is empty; with the name "Filter", the
        // description becomes "Search".
        return placeholder != text(QAccessible::Name) ? placeholder : QString();
    }
    case QAccessible::Value:
        return readableText();
    default:
        return {};
    }
}

QAccessible::Role AccessibleTextField::role() const
{
    if (const QObject *properties = accessibleProperties()) {
        const auto chosen = QAccessible::Role(properties->property("role").toInt());
        // Only the two text roles are accepted from QML, so another role there cannot make a field
        // look like something that holds no text.
        if (chosen == QAccessible::StaticText || chosen == QAccessible::EditableText)
            return chosen;
    }
    // A read-only single-line field remains EditableText; its read-only state is reported by
    // state().
    return multiLine() && readOnly() ? QAccessible::StaticText : QAccessible::EditableText;
}

QAccessible::State AccessibleTextField::state() const
{
    QAccessible::State state;
    QQuickItem *item = field();
    if (!item) {
        state.invalid = true;
        return state;
    }
    if (!item->window() || !item->window()->isVisible() || !item->isVisible() || qFuzzyIsNull(item->opacity()))
        state.invisible = true;
    state.disabled = !item->isEnabled();
    // A read-only field counts as focusable only if it can be reached with Tab.
    state.focusable = item->activeFocusOnTab() || !readOnly();
    state.focused = item->hasActiveFocus();
    state.readOnly = readOnly();
    state.editable = !readOnly();
    state.multiLine = multiLine();
    state.passwordEdit = isSecret(item);
    // Matches setSelection(), which refuses to select in a secret field.
    state.selectableText = !state.passwordEdit;
    return state;
}

QRect AccessibleTextField::rect() const
{
    return AccessibleScopeInterface::screenRect(field());
}

void *AccessibleTextField::interface_cast(QAccessible::InterfaceType type)
{
    // Each cast returns the address of its own base class, which callers rely on when they turn
    // the void* back into that interface.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface *>(this);
    return QAccessibleObject::interface_cast(type);
}

void AccessibleTextField::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = 0;
    *endOffset = 0;
    // Both offsets are already zero here, so a caller gets defined values for a wrong index too.
    // selectionCount() is 0 when the field is gone, which makes the reads below valid without
    // another check.
    if (selectionIndex != 0 || selectionCount() == 0)
        return;
    *startOffset = field()->property("selectionStart").toInt();
    *endOffset = field()->property("selectionEnd").toInt();
}

int AccessibleTextField::selectionCount() const
{
    if (!field())
        return 0;
    // A field has at most one selection, and equal ends mean that there is only a cursor.
    return field()->property("selectionStart").toInt() != field()->property("selectionEnd").toInt() ? 1 : 0;
}

void AccessibleTextField::addSelection(int startOffset, int endOffset)
{
    // With a single selection available, adding one replaces the one before.
    setSelection(0, startOffset, endOffset);
}

void AccessibleTextField::removeSelection(int selectionIndex)
{
    if (field() && selectionIndex == 0)
        QMetaObject::invokeMethod(field(), "deselect");
}

void AccessibleTextField::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // A selection could reach the primary selection, from where any window can paste it.
    if (!field() || selectionIndex != 0 || isSecret(field()))
        return;
    QMetaObject::invokeMethod(field(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
}

int AccessibleTextField::cursorPosition() const
{
    return field() ? field()->property("cursorPosition").toInt() : 0;
}

void AccessibleTextField::setCursorPosition(int position)
{
    if (field())
        field()->setProperty("cursorPosition", position);
}

QString AccessibleTextField::text(int startOffset, int endOffset) const
{
    // Start is limited to the text and end to the range from start to the length, so the piece
    // never has a negative length; a negative end means up to the end of the text. For "hello",
    // (3, -1) gives "lo" and (4, 2) gives an empty string.
    const QString readable = readableText();
    const int start = std::clamp(startOffset, 0, int(readable.size()));
    const int end = endOffset < 0 ? int(readable.size()) : std::clamp(endOffset, start, int(readable.size()));
    return readable.mid(start, end - start);
}

int AccessibleTextField::resolvedOffset(int offset) const
{
    // With the cursor at 4, -2 becomes 4; other values, negative ones included, pass through
    // unchanged.
    return offset == -2 ? cursorPosition() : offset;
}

QString AccessibleTextField::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                              int *endOffset) const
{
    // The boundaries are computed on the same string the piece is cut from, so the span fits it.
    // For a secret that string is the mask, so the spans depend on the mask and not on where the
    // real words begin and end.
    const QString readable = readableText();
    return piece(readable, TextBoundaries::before(readable, resolvedOffset(offset), boundaryType), startOffset,
                 endOffset);
}

QString AccessibleTextField::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                             int *endOffset) const
{
    const QString readable = readableText();
    return piece(readable, TextBoundaries::after(readable, resolvedOffset(offset), boundaryType), startOffset,
                 endOffset);
}

QString AccessibleTextField::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                          int *endOffset) const
{
    const QString readable = readableText();
    return piece(readable, TextBoundaries::at(readable, resolvedOffset(offset), boundaryType), startOffset, endOffset);
}

int AccessibleTextField::characterCount() const
{
    return field() ? field()->property("length").toInt() : 0;
}

QRect AccessibleTextField::characterRect(int offset) const
{
    QQuickItem *item = field();
    // An offset equal to the character count is allowed: it is the cursor position after the last
    // character, which offsetAtPoint() also tries.
    if (!item || !item->window() || offset < 0 || offset > characterCount())
        return {};
    QRectF local;
    QMetaObject::invokeMethod(item, "positionToRectangle", Q_RETURN_ARG(QRectF, local), Q_ARG(int, offset));
    const QRectF scene = item->mapRectToScene(local);
    return QRect(item->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
}

int AccessibleTextField::offsetAtPoint(const QPoint &point) const
{
    // The offset whose cursor rectangle is nearest to the point on its line.
    QQuickItem *item = field();
    if (!item || !item->window())
        return -1;
    const int count = characterCount();
    int best = -1;
    qreal bestDistance = 0;
    // Each step asks the item for a rectangle, so the cost grows with the length of the text.
    for (int offset = 0; offset <= count; ++offset) {
        const QRect cursor = characterRect(offset);
        // Offsets on other lines are skipped; if no line covers the point's height, the result
        // stays -1.
        if (point.y() < cursor.top() || point.y() > cursor.bottom())
            continue;
        const qreal distance = std::abs(point.x() - cursor.left());
        // On a tie the lower offset stays. With cursors at x = 10, 18 and 26 and the point at 21,
        // the distances are 11, 3 and 5, so offset 1 wins.
        if (best < 0 || distance < bestDistance) {
            best = offset;
            bestDistance = distance;
        }
    }
    return best;
}

QString AccessibleTextField::attributes(int offset, int *startOffset, int *endOffset) const
{
    // The whole text is reported as one run without attributes, whichever offset is asked for.
    Q_UNUSED(offset);
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

QStringList AccessibleTextField::actionNames() const
{
    if (!field() || !field()->isEnabled())
        return {};
    return {setFocusAction()};
}

void AccessibleTextField::doAction(const QString &actionName)
{
    // The enabled state is checked again, since the field may have changed after its action names
    // were read.
    if (field() && field()->isEnabled() && actionName == setFocusAction())
        field()->forceActiveFocus(Qt::OtherFocusReason);
}
