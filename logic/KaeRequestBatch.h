#pragma once

#include "KaeBll.h"

// The blocking requests sent while it lives form one batch of the hub (an export, an import, the
// reads that fill a dialog): it goes on past a request without an answer and stops, sending
// nothing more, once the module is found not answering (two requests unanswered).
class KaeRequestBatch
{
public:
    KaeRequestBatch()
        : m_hub(KaeBll::getInstance())
    {
        m_hub->beginBatch();
    }
    ~KaeRequestBatch() { m_hub->endBatch(); }
    KaeRequestBatch(const KaeRequestBatch &) = delete;
    KaeRequestBatch &operator=(const KaeRequestBatch &) = delete;

    bool stopped() const { return !m_hub->batchStopText().isEmpty(); }
    // Why it stopped, for the user.
    QString stopText() const { return m_hub->batchStopText(); }

private:
    KaeBll *m_hub;
};

// The requests sent while it lives put back what the work around them changed: they go out also
// when that work's batch has stopped, each once the replies its code still owes have come or can
// no longer come, until the module leaves two of them unanswered.
class KaeRequestCleanup
{
public:
    KaeRequestCleanup()
        : m_hub(KaeBll::getInstance())
    {
        m_hub->beginCleanup();
    }
    ~KaeRequestCleanup() { m_hub->endCleanup(); }
    KaeRequestCleanup(const KaeRequestCleanup &) = delete;
    KaeRequestCleanup &operator=(const KaeRequestCleanup &) = delete;

    // Why it stopped, for the user; empty while it goes on.
    QString stopText() const { return m_hub->cleanupStopText(); }

private:
    KaeBll *m_hub;
};
