#pragma once

#include "KaeBll.h"

// The blocking requests sent while it lives form one batch of the hub (an export, an import, the
// reads that fill a dialog): it goes on past one request without an answer and stops, sending
// nothing more, once the module is found not answering.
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
