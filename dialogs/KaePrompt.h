#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QWidget;

// Every modal prompt of the window and the dialogs (message boxes, input and file dialogs)
// goes through here, so that tests can answer them. Cancel gives an empty optional or an
// empty file name, and the caller does nothing.
namespace KaePrompt {

enum class Type { Information, Warning, Critical, Plain, Question, Integer, Double, Text, OpenFile, SaveFile };

struct Request {
    Type type = Type::Plain;
    QWidget *parent = nullptr;
    QString title;      // window title or file-dialog caption
    QString text;       // message or input label
    QVariant value;     // initial value of an input dialog
    QVariant minimum;
    QVariant maximum;
    int decimals = 0;
    int step = 1;
    QString directory;  // file dialogs
    QString filter;
};

// accepted false is Cancel (or No for a question).
struct Answer {
    bool accepted = false;
    QVariant value;
};

using Answerer = std::function<Answer(const Request &)>;

// Replaces the real dialogs (tests); an empty function puts them back.
void setAnswerer(Answerer answerer);

void information(QWidget *parent, const QString &title, const QString &text);
void warning(QWidget *parent, const QString &title, const QString &text);
void critical(QWidget *parent, const QString &title, const QString &text);
// A box without icon or title.
void message(QWidget *parent, const QString &text);
// Yes/No; true for Yes.
bool question(QWidget *parent, const QString &title, const QString &text);

std::optional<int> getInt(QWidget *parent, const QString &title, const QString &label, int value,
                          int minimum, int maximum, int step = 1);
std::optional<double> getDouble(QWidget *parent, const QString &title, const QString &label,
                                double value, double minimum, double maximum, int decimals);
std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                               const QString &text = QString());
// Empty when nothing was chosen.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);

} // namespace KaePrompt
