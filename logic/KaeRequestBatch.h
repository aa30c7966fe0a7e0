#pragma once

#include "KaeBll.h"

// The blocking requests sent while it lives form one batch of the hub (an export, an import, the
// reads that fill a dialog): it goes on past a request without an answer and stops, sending
// nothing more, once the module is found not answering (two requests unanswered).
// A clean-up batch puts back what the work around it changed: it goes on when that work's batch
// has stopped, each request once the replies its code still owes have come or can no longer come,
// until the module leaves two of its own requests unanswered.
class KaeRequestBatch
{
public:
    explicit KaeRequestBatch(KaeBll::BatchKind kind = KaeBll::BatchKind::Work)
        : m_hub(KaeBll::getInstance())
        , m_kind(kind)
    {
        m_hub->beginBatch(m_kind);
    }
    ~KaeRequestBatch() { m_hub->endBatch(m_kind); }
    KaeRequestBatch(const KaeRequestBatch &) = delete;
    KaeRequestBatch &operator=(const KaeRequestBatch &) = delete;

    bool stopped() const { return !stopText().isEmpty(); }
    // Why it stopped, for the user.
    QString stopText() const { return m_hub->batchStopText(m_kind); }

private:
    KaeBll *m_hub;
    KaeBll::BatchKind m_kind;
};
