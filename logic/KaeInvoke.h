#pragma once

#include <QDebug>
#include <QMetaObject>
#include <QObject>

// Invokes a slot by name on an object of another thread (Q_ARG / Q_RETURN_ARG as with
// QMetaObject::invokeMethod). A missing target or a failed invocation is logged here,
// under the caller's name, and returns false.
template <typename... Args>
bool kaeInvoke(const char *caller, QObject *target, const char *slot, Qt::ConnectionType type, Args... args)
{
    if (target && QMetaObject::invokeMethod(target, slot, type, args...))
        return true;
    qCritical() << caller << "invokeMethod failed, name:" << slot;
    return false;
}
