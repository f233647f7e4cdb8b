/*
 * Finds members of a QObject by name at run time and then invokes, reads or connects them, so that
 * caller and target share no C++ type. Methods are matched by name and parameter count, and a
 * failed lookup gives false, an invalid QVariant or an empty connection.
 */
#include "ShellCalls.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace ShellCalls {

namespace {
QMetaMethod findMethod(const QObject *target, const char *name, int parameterCount)
{
    if (!target)
        return {};
    const QMetaObject *meta = target->metaObject();
    // Counts down because a meta-object lists inherited methods first: a method of the most
    // derived class wins over a base's with the same name and count.
    for (int i = meta->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == name && method.parameterCount() == parameterCount)
            return method;
    }
    return {};
}
} // namespace

bool copy(QObject *clipboard, const QString &text, double seconds)
{
    const QMetaMethod method = findMethod(clipboard, "copy", 2);
    if (!method.isValid() || method.parameterType(0) != QMetaType::QString)
        return false;
    // invoke() converts no arguments, so seconds must be passed in exactly the declared type. The
    // integer cases truncate: 1.5 becomes 1.
    switch (method.parameterType(1)) {
    case QMetaType::Double:
        return method.invoke(clipboard, Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(double, seconds));
    case QMetaType::Int:
        return method.invoke(clipboard, Qt::DirectConnection, Q_ARG(QString, text), Q_ARG(int, int(seconds)));
    case QMetaType::LongLong:
        return method.invoke(clipboard, Qt::DirectConnection, Q_ARG(QString, text),
                             Q_ARG(qlonglong, qlonglong(seconds)));
    default:
        return false;
    }
}

bool call(QObject *target, const char *method)
{
    const QMetaMethod found = findMethod(target, method, 0);
    return found.isValid() && found.invoke(target, Qt::DirectConnection);
}

QVariant read(const QObject *target, const char *property)
{
    if (!target)
        return {};
    const int index = target->metaObject()->indexOfProperty(property);
    return index < 0 ? QVariant() : target->metaObject()->property(index).read(target);
}

QMetaObject::Connection connect(QObject *target, const char *signal, QObject *receiver, const char *slot)
{
    if (!target || !receiver)
        return {};
    QMetaMethod source = findMethod(target, signal, 0);
    // A method of this name that is not a signal also leads to the property lookup.
    if (!source.isValid() || source.methodType() != QMetaMethod::Signal) {
        const int property = target->metaObject()->indexOfProperty(signal);
        if (property < 0)
            return {};
        source = target->metaObject()->property(property).notifySignal();
        // A property declared without NOTIFY ends here.
        if (!source.isValid())
            return {};
    }
    const QMetaMethod destination = findMethod(receiver, slot, 0);
    if (!destination.isValid())
        return {};
    return QObject::connect(target, source, receiver, destination);
}

} // namespace ShellCalls
