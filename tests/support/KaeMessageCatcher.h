#pragma once
// Collects the texts of the messages logged while it lives, from whichever thread logs them.

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class KaeMessageCatcher
{
public:
    // Every message, or only those of one type.
    explicit KaeMessageCatcher(std::optional<QtMsgType> type = std::nullopt)
    {
        s_type = type;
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
        if (s_texts && (!s_type || *s_type == type))
            s_texts->append(text);
    }

    static inline std::optional<QtMsgType> s_type;
    static inline QStringList *s_texts = nullptr;
    static inline QMutex s_mutex;   // the link thread logs too
    QStringList m_texts;
    QtMessageHandler m_previous = nullptr;
};
