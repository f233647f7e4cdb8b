#pragma once

#include <QAccessibleObject>
#include <QPointer>
#include <QQuickItem>

// The accessible side of every Qt Quick text field (TextInput, TextField, TextEdit, TextArea), in
// place of the toolkit's own, for two reasons:
//  - a secret field (a password echo mode, or AccessibleField.secret) gives assistive tools only
//    masking characters, never its text, and keeps its name (AccessibleField.name, else
//    Accessible.name, else the placeholder);
//  - character, word, sentence and line queries are answered from TextBoundaries, so that every
//    offset returns.
// The field's other Accessible properties (role, description, ignored) are honoured.
class AccessibleTextField : public QAccessibleObject, public QAccessibleTextInterface, public QAccessibleActionInterface
{
public:
    explicit AccessibleTextField(QQuickItem *field);

    // Whether `object` is a text field this interface serves.
    [[nodiscard]] static bool serves(const QObject *object);
    // Whether a field's text must stay out of the accessibility interface.
    [[nodiscard]] static bool isSecret(const QObject *field);
    // The masking character shown for each character of a secret.
    static constexpr QChar maskCharacter = QChar(0x2022);

    [[nodiscard]] QAccessibleInterface *parent() const override;
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QWindow *window() const override;
    [[nodiscard]] QString text(QAccessible::Text type) const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] QRect rect() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    [[nodiscard]] int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    [[nodiscard]] int cursorPosition() const override;
    void setCursorPosition(int position) override;
    [[nodiscard]] QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int, int) override { }
    QString attributes(int offset, int *startOffset, int *endOffset) const override;

    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    [[nodiscard]] QQuickItem *field() const { return m_field.data(); }
    // The text as assistive tools may read it: the field's text, or masking characters for a secret.
    [[nodiscard]] QString readableText() const;
    [[nodiscard]] bool multiLine() const;
    [[nodiscard]] bool readOnly() const;
    // Qt Quick's Accessible attached object of the field, if QML or the toolkit created one.
    [[nodiscard]] QObject *accessibleProperties() const;
    // An offset as the caller gave it, where -2 stands for the cursor position.
    [[nodiscard]] int resolvedOffset(int offset) const;

    QPointer<QQuickItem> m_field;
};
