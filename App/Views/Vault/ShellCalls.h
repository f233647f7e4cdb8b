#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// The vault screens reach the application shell (application state, clipboard, menu commands)
// through plain QObjects and their meta-object members, so that a screen can be built and tested
// without the shell; a test hands in any object with members of the same names.
namespace ShellCalls {
// clipboard.copy(text, seconds), whether its delay parameter is a double or an integer; false
// when the object is absent or has no such method.
bool copy(QObject *clipboard, const QString &text, double seconds);
// target.method() for a method without arguments; false when absent.
bool call(QObject *target, const char *method);
// The value of a property; an invalid QVariant when the object or the property is absent.
QVariant read(const QObject *target, const char *property);
// Connects target's signal without arguments named signal (or, when no such signal exists, the
// notify signal of the property of that name) to receiver's slot without arguments.
QMetaObject::Connection connect(QObject *target, const char *signal, QObject *receiver, const char *slot);
} // namespace ShellCalls
