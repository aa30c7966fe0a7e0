/*
 * Lets the user name a register, with a completer that offers register and full field names. The
 * dialog reads the register from the chip and offers all its fields as comma-separated hex values,
 * pre-filled with what was read. The whole answer is checked against each field's mask before any
 * field changes. The fields are then merged into the register object and the result is written,
 * with each command and answer logged to the text browser. A failed write puts the object back to
 * the value read from the chip.
 */
#include "KaeRegisterConfDlg.h"
#include "ui_KaeRegisterConfDlg.h"

#include "KaeBll.h"
#include "KaePrompt.h"
#include "KaeRegisterAccess.h"
#include "KaeRegisterFactory.h"
#include "RegisterBase.h"

#include <QCompleter>
#include <QDebug>
#include <QStringListModel>
#include <QVector>

namespace {

// Count: wrong number of values; NotHex: a value is not hex; TooWide: a value exceeds its field's
// mask.
enum class AnswerError { None, Count, NotHex, TooWide };

// The whole answer is checked before any field is touched.
AnswerError parseAnswer(const QString &answer, const QVector<quint32> &masks, QVector<quint32> *values)
{
    // Empty parts are kept, so "1,,2" fails as NotHex on the middle part, and a trailing comma
    // adds a part, which fails the count.
    const QStringList parts = answer.split(QLatin1Char(','));
    if (parts.size() != masks.size())
        return AnswerError::Count;
    values->clear();
    for (int i = 0; i < parts.size(); ++i) {
        // The 32-bit limit here lets a wide value be told apart and reported per field by the mask
        // test below.
        const std::optional<quint32> value = KaeRegisterAccess::parseHex(parts.at(i), 0xFFFFFFFFu);
        if (!value)
            return AnswerError::NotHex;
        if (*value > masks.at(i))
            return AnswerError::TooWide;
        values->append(*value);
    }
    return AnswerError::None;
}

} // namespace

KaeRegisterConfDlg::KaeRegisterConfDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::RegisterConfDlg)
{
    ui->setupUi(this);
    setFixedSize(600, 400);
    m_deviceType = KaeBll::getInstance()->getDeviceType();
    installCompleter();
}

KaeRegisterConfDlg::~KaeRegisterConfDlg()
{
    delete ui;
}

void KaeRegisterConfDlg::installCompleter()
{
    QStringList words;
    // A device type outside the map range leaves the completer with no words.
    if (m_deviceType >= REG_RKX8162 && m_deviceType < REG_NONE) {
        KaeRegisterFactory *factory = KaeRegisterFactory::Instance(RegisterType(m_deviceType));
        words = factory->getRegisterNames();
        const QList<RegisterBase *> registers = factory->getRegisters();
        for (const RegisterBase *reg : registers)
            words << reg->m_fieldNames;
    }
    auto *completer = new QCompleter(words, ui->writeLineEdit);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    ui->writeLineEdit->setCompleter(completer);
}

void KaeRegisterConfDlg::appendLine(const QString &text)
{
    ui->textBrowser->append(text);
}

RegisterBase *KaeRegisterConfDlg::lookup(const QString &key) const
{
    return KaeRegisterAccess::lookup(m_deviceType, key);
}

bool KaeRegisterConfDlg::requireConnected()
{
    if (KaeBll::getInstance()->mayTalkToModule())
        return true;
    appendLine(QStringLiteral("串口未连接，请先连接串口！！"));
    return false;
}

void KaeRegisterConfDlg::on_btnRgConf_clicked()
{
    const QString text = ui->writeLineEdit->text();
    if (text.isEmpty())
        return;
    // Text before the first dot is the register name, so a completed field name such as
    // "reg.field" finds its register.
    const QString name = text.section(QLatin1Char('.'), 0, 0);
    RegisterBase *reg = lookup(name);
    if (!reg) {
        // An unknown name is only logged to debug output; the text browser shows nothing.
        qDebug() << "void KaeRegisterConfDlg::on_btnRgConf_clicked()" << " undefine register, name :" << name;
        return;
    }
    // The connection is checked after the lookup, so an unknown name is dropped even while
    // disconnected.
    if (!requireConnected())
        return;

    const QString readCmd = reg->readValueCmd();
    appendLine(QStringLiteral("send readCmd: ") + readCmd);
    const std::optional<quint32> chipValue = KaeRegisterAccess::read(reg);
    if (!chipValue) {
        // Offering fields of a value never read would invite writing it back.
        appendLine(QStringLiteral("received read answer: 读取失败"));
        appendNotAnswering();
        return;
    }
    appendLine(QStringLiteral("received read answer: %1").arg(*chipValue, 16, 16, QLatin1Char('0')));
    // The object is set to the chip's value first, so the fields offered and any fields left
    // unchanged come from the chip.
    reg->setValue(*chipValue);

    const QStringList fields = KaeRegisterAccess::bareFieldNames(reg);
    QStringList values;
    QVector<quint32> masks;
    for (const QString &field : fields) {
        // At least four hex digits are shown; a wider field prints more.
        values << QStringLiteral("0x%1").arg(reg->field(field), 4, 16, QLatin1Char('0'));
        // Masks follow the same order as fields and the labels, which parseAnswer relies on.
        masks << KaeRegisterAccess::fieldMask(reg, field);
    }
    const QString labels = fields.join(QLatin1Char(','));
    const std::optional<QString> answer =
        KaePrompt::getText(this, name + QStringLiteral(" config"), labels, values.join(QLatin1Char(',')));
    // The port may have gone while the prompt was open.
    if (!answer || !requireConnected())
        return;

    QVector<quint32> parsed;
    switch (parseAnswer(*answer, masks, &parsed)) {
    case AnswerError::Count:
    case AnswerError::TooWide:
        KaePrompt::message(nullptr, QStringLiteral("参数输入有误,请重新输入。"));
        return;
    case AnswerError::NotHex:
        KaePrompt::message(nullptr, QStringLiteral("参数输入有误，请输入16进制数值。"));
        return;
    case AnswerError::None:
        break;
    }

    // Fields change only after the whole answer parsed; parsed has one value per field in label
    // order.
    for (int i = 0; i < fields.size(); ++i)
        reg->setField(fields.at(i), parsed.at(i));
    const quint32 merged = reg->value();
    appendLine(QStringLiteral("config %1(%2):(%3), Merged Values : %4")
                   .arg(name, labels, *answer)
                   .arg(merged, 8, 16, QLatin1Char('0')));
    const QString writeCmd = reg->writeValueCmd();
    appendLine(QStringLiteral("send writeCmd: ") + writeCmd);
    // A result of 0 is success; the number is logged either way.
    const int result = KaeBll::getInstance()->syncWriteRegister(writeCmd);
    appendLine(QStringLiteral("received write answer: %1").arg(result));
    if (result != 0) {
        reg->setValue(*chipValue);  // the chip still holds what was read
        appendNotAnswering();
    }
}

void KaeRegisterConfDlg::appendNotAnswering()
{
    // The hub's reason is appended only when it gives one.
    const QString why = KaeBll::getInstance()->whyNotAnswered();
    if (!why.isEmpty())
        appendLine(why);
}
