#pragma once

#include "Crypto/RandomSource.h"
#include "Crypto/SecretText.h"
#include "Generator/PasswordGenerator.h"
#include "Views/Seams/SeamPointer.h"
#include "Views/Seams/SecretClipboard.h"
#include "Views/Vault/PasswordGeneratorLabels.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The password generator panel: one generated password, the length and the four character classes,
// a new password on every change of the options, copy, and "使用此密码" for the host. Nothing is
// kept between panels: every panel starts from the default options with a fresh password.
class PasswordGeneratorModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the entry form")
    Q_PROPERTY(QString generated READ generated NOTIFY generatedChanged)
    Q_PROPERTY(int length READ length WRITE setLength NOTIFY optionsChanged)
    Q_PROPERTY(bool excludeAmbiguous READ excludeAmbiguous WRITE setExcludeAmbiguous NOTIFY optionsChanged)
    // One map per chip, in order: label ("ABC", "abc", "123", "#&!"), name ("大写字母" …) and on.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY optionsChanged)
    Q_PROPERTY(int minimumLength READ minimumLength CONSTANT)
    Q_PROPERTY(int maximumLength READ maximumLength CONSTANT)
    // The fixed texts and symbol names, read as labels.<name>.
    Q_PROPERTY(PasswordGeneratorLabels labels READ labels CONSTANT)

public:
    static constexpr int minLength = 8;
    static constexpr int maxLength = 40;
    static constexpr double clipboardSeconds = 60;

    // Starts from the default options and generates the first password at once.
    explicit PasswordGeneratorModel(QObject *parent = nullptr);
    PasswordGeneratorModel(const RandomSource &random, QObject *parent = nullptr);

    // A copy of its own: the screen's is wiped when it is replaced or the screen goes.
    QString generated() const { return detachedCopy(m_generated.text()); }
    const PasswordGenerator::Options &options() const { return m_options; }
    int length() const { return int(m_options.length); }
    bool excludeAmbiguous() const { return m_options.excludeAmbiguous; }
    QVariantList chips() const;
    SecretClipboard *clipboard() const { return m_clipboard.get(); }
    void setClipboard(SecretClipboard *clipboard);

    // A new length regenerates; the value is clamped to 8 to 40.
    void setLength(int length);
    void setExcludeAmbiguous(bool exclude);

    int minimumLength() const { return minLength; }
    int maximumLength() const { return maxLength; }
    PasswordGeneratorLabels labels() const { return {}; }
    // Names the five look-alikes users know; the generator also drops small o.

    // The slider works on a real number; its value is truncated to a whole length.
    Q_INVOKABLE void setSliderValue(double value);
    // Flips one of the four classes (0 upper case, 1 lower case, 2 digits, 3 symbols).
    Q_INVOKABLE void toggleChip(int index);
    Q_INVOKABLE void regenerate();
    // Copies the shown password (empty text included) for 60 seconds.
    Q_INVOKABLE void copy();
    // Hands the shown password to the host through used().
    Q_INVOKABLE void use();

signals:
    void generatedChanged();
    void optionsChanged();
    void clipboardChanged();
    void used(const QString &password);

private:
    void setGenerated(const QString &value);
    bool *chipFlag(int index);

    const RandomSource &m_random;
    PasswordGenerator m_generator;
    PasswordGenerator::Options m_options = PasswordGenerator::Options::defaults;
    SecretText m_generated;
    SeamPointer<SecretClipboard> m_clipboard;
};
