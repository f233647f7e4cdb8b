#pragma once

#include <QObject>
#include <QPointer>

// A non-owning pointer to a seam. When the object behind it is a QObject, the pointer reads as null
// once that object is destroyed, as a QPointer would; any other implementation must outlive it.
template<typename Interface> class SeamPointer
{
public:
    SeamPointer() = default;
    SeamPointer(Interface *seam)
        : m_seam(seam)
        , m_object(dynamic_cast<QObject *>(seam))
        , m_tracked(!m_object.isNull())
    {
    }

    Interface *get() const { return m_tracked && m_object.isNull() ? nullptr : m_seam; }
    Interface *operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }

private:
    Interface *m_seam = nullptr;
    QPointer<QObject> m_object;
    bool m_tracked = false;
};
