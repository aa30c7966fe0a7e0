#pragma once
// Collects the texts of the messages logged while it lives, from whichever thread logs them.

#include <QList>
#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class KaeMessageCatcher
{
public:
    // Every message, or only those of one type.
    explicit KaeMessageCatcher(std::optional<QtMsgType> type = std::nullopt)
        : KaeMessageCatcher(type ? QList<QtMsgType>{*type} : QList<QtMsgType>())
    {
    }
    // Only those of the types given; every message when none is.
    explicit KaeMessageCatcher(const QList<QtMsgType> &types)
    {
        s_types = types;
        s_texts = &m_texts;
        m_previous = qInstallMessageHandler(&collect);
    }
    ~KaeMessageCatcher()
    {
        qInstallMessageHandler(m_previous);
        const QMutexLocker lock(&s_mutex);
        s_texts = nullptr;
    }
    KaeMessageCatcher(const KaeMessageCatcher &) = delete;
    KaeMessageCatcher &operator=(const KaeMessageCatcher &) = delete;

    QStringList texts() const
    {
        const QMutexLocker lock(&s_mutex);
        return m_texts;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        const QMutexLocker lock(&s_mutex);
        if (s_texts && (s_types.isEmpty() || s_types.contains(type)))
            s_texts->append(text);
    }

    static inline QList<QtMsgType> s_types;
    static inline QStringList *s_texts = nullptr;
    static inline QMutex s_mutex;   // the link thread logs too
    QStringList m_texts;
    QtMessageHandler m_previous = nullptr;
};
