/*
 * Forwards each summed zone histogram that KaeBll emits to the dialog's histogram chart; the
 * connection is made once in the constructor.
 */
#include "Kae8146ChartDialog.h"
#include "ui_Kae8146ChartDialog.h"

#include "KaeBll.h"

Kae8146ChartDialog::Kae8146ChartDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::Kae8146ChartDialog)
{
    ui->setupUi(this);
    initConnection();
}

Kae8146ChartDialog::~Kae8146ChartDialog()
{
    delete ui;
}

void Kae8146ChartDialog::initConnection()
{
    connect(KaeBll::getInstance(), &KaeBll::sigGetZqSumHistData, this, &Kae8146ChartDialog::slotGetSumHistData);
}

void Kae8146ChartDialog::slotGetSumHistData(QVector<double> data)
{
    ui->m_histChart->setData(data);
}
