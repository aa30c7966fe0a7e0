/*
 * Every public prompt builds a Request and passes it to ask. If an Answerer is installed, ask
 * hands the request to it; otherwise it goes to runReal, which shows the matching Qt message box,
 * input dialog or file dialog. The Answerer is a function-local static, so it exists on first use;
 * setAnswerer replaces it. Answers become optionals or empty strings from Answer.accepted. getInt
 * and getDouble also clamp the answer to the requested range, so an answerer's out-of-range value
 * still comes back in range.
 */
#include "KaePrompt.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace KaePrompt {
namespace {

Answerer &answerer()
{
    static Answerer a;
    return a;
}

QMessageBox::Icon iconOf(Type type)
{
    switch (type) {
    case Type::Information: return QMessageBox::Information;
    case Type::Warning: return QMessageBox::Warning;
    case Type::Critical: return QMessageBox::Critical;
    case Type::Question: return QMessageBox::Question;
    // Plain reaches this default and gets no icon.
    default: return QMessageBox::NoIcon;
    }
}

Answer runReal(const Request &r)
{
    Answer a;
    bool ok = false;
    switch (r.type) {
    case Type::Information:
    case Type::Warning:
    case Type::Critical:
    case Type::Plain: {
        // Boxes other than Question show only Ok and count as accepted once closed.
        QMessageBox box(iconOf(r.type), r.title, r.text, QMessageBox::Ok, r.parent);
        // Plain text format keeps such text from being read as rich text.
        box.setTextFormat(Qt::PlainText); // some texts carry what the module sent
        box.exec();
        a.accepted = true;
        break;
    }
    case Type::Question: {
        QMessageBox box(QMessageBox::Question, r.title, r.text, QMessageBox::Yes | QMessageBox::No, r.parent);
        box.setTextFormat(Qt::PlainText);
        // Only Yes accepts; No or any other close of the box counts as not accepted.
        a.accepted = box.exec() == QMessageBox::Yes;
        break;
    }
    case Type::Integer:
        // ok stays false when the user cancels, which leaves accepted false.
        a.value = QInputDialog::getInt(r.parent, r.title, r.text, r.value.toInt(), r.minimum.toInt(),
                                       r.maximum.toInt(), r.step, &ok);
        a.accepted = ok;
        break;
    case Type::Double:
        a.value = QInputDialog::getDouble(r.parent, r.title, r.text, r.value.toDouble(),
                                          r.minimum.toDouble(), r.maximum.toDouble(), r.decimals, &ok);
        a.accepted = ok;
        break;
    case Type::Text:
        a.value = QInputDialog::getText(r.parent, r.title, r.text, QLineEdit::Normal, r.value.toString(), &ok);
        a.accepted = ok;
        break;
    case Type::OpenFile:
        a.value = QFileDialog::getOpenFileName(r.parent, r.title, r.directory, r.filter);
        // File dialogs report no cancel flag, so an empty path is taken as cancel.
        a.accepted = !a.value.toString().isEmpty();
        break;
    case Type::SaveFile:
        a.value = QFileDialog::getSaveFileName(r.parent, r.title, r.directory, r.filter);
        a.accepted = !a.value.toString().isEmpty();
        break;
    }
    return a;
}

Answer ask(const Request &r)
{
    // An empty std::function tests false, sending the request to the real dialogs.
    return answerer() ? answerer()(r) : runReal(r);
}

// Boxes leave value, minimum and maximum as invalid QVariants; decimals, step, directory and
// filter keep their defaults unless the caller sets them afterwards.
Request request(Type type, QWidget *parent, const QString &title, const QString &text,
                const QVariant &value = QVariant(), const QVariant &minimum = QVariant(),
                const QVariant &maximum = QVariant())
{
    Request r;
    r.type = type;
    r.parent = parent;
    r.title = title;
    r.text = text;
    r.value = value;
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

void box(Type type, QWidget *parent, const QString &title, const QString &text)
{
    ask(request(type, parent, title, text));
}

QString fileName(Type type, QWidget *parent, const QString &caption, const QString &directory,
                 const QString &filter)
{
    // File dialogs use the caption as title and no message text.
    Request r = request(type, parent, caption, QString());
    r.directory = directory;
    r.filter = filter;
    const Answer a = ask(r);
    // A path is returned only when accepted, even if the answerer supplied one with accepted
    // false.
    return a.accepted ? a.value.toString() : QString();
}

} // namespace

void setAnswerer(Answerer a)
{
    answerer() = std::move(a);
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    box(Type::Information, parent, title, text);
}

void warning(QWidget *parent, const QString &title, const QString &text)
{
    box(Type::Warning, parent, title, text);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    box(Type::Critical, parent, title, text);
}

void message(QWidget *parent, const QString &text)
{
    box(Type::Plain, parent, QString(), text);
}

bool question(QWidget *parent, const QString &title, const QString &text)
{
    return ask(request(Type::Question, parent, title, text)).accepted;
}

std::optional<int> getInt(QWidget *parent, const QString &title, const QString &label, int value,
                          int minimum, int maximum, int step)
{
    Request r = request(Type::Integer, parent, title, label, value, minimum, maximum);
    r.step = step;
    const Answer a = ask(r);
    if (!a.accepted)
        return std::nullopt;
    // For example, an answer of 500 with a range of 0 to 100 returns 100.
    return qBound(minimum, a.value.toInt(), maximum);
}

std::optional<double> getDouble(QWidget *parent, const QString &title, const QString &label,
                                double value, double minimum, double maximum, int decimals)
{
    Request r = request(Type::Double, parent, title, label, value, minimum, maximum);
    r.decimals = decimals;
    const Answer a = ask(r);
    if (!a.accepted)
        return std::nullopt;
    return qBound(minimum, a.value.toDouble(), maximum);
}

std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                               const QString &text)
{
    const Answer a = ask(request(Type::Text, parent, title, label, text));
    if (!a.accepted)
        return std::nullopt;
    return a.value.toString();
}

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return fileName(Type::OpenFile, parent, caption, directory, filter);
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return fileName(Type::SaveFile, parent, caption, directory, filter);
}

} // namespace KaePrompt
