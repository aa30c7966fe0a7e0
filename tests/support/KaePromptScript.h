#pragma once

#include "KaePrompt.h"

#include <QList>

#include <deque>
#include <functional>

// Answers the prompts of KaePrompt while it lives: records every request and gives the queued
// answers in order; with none queued, a message box is acknowledged and anything else cancelled.
class KaePromptScript
{
public:
    KaePromptScript()
    {
        KaePrompt::setAnswerer([this](const KaePrompt::Request &r) {
            requests.append(r);
            if (whileShown)
                whileShown(r);
            if (!answers.empty()) {
                KaePrompt::Answer a = answers.front();
                answers.pop_front();
                return a;
            }
            KaePrompt::Answer a;
            a.accepted = r.type < KaePrompt::Type::Question;
            return a;
        });
    }
    ~KaePromptScript() { KaePrompt::setAnswerer({}); }
    KaePromptScript(const KaePromptScript &) = delete;
    KaePromptScript &operator=(const KaePromptScript &) = delete;

    void accept(const QVariant &value = QVariant()) { answers.push_back({true, value}); }
    void cancel() { answers.push_back({false, QVariant()}); }

    QStringList texts() const
    {
        QStringList t;
        for (const auto &r : requests)
            t << r.text;
        return t;
    }

    QList<KaePrompt::Request> requests;
    std::deque<KaePrompt::Answer> answers;
    // Runs while a prompt is open, before it is answered: what happens as the user reads it.
    std::function<void(const KaePrompt::Request &)> whileShown;
};
