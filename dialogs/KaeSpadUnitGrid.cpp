/*
 * Keeps one 16-bit mask word per grid row together with a grid of checkable buttons, where bit j
 * of word i is the button at row i, column j. build() creates the buttons from given words, and
 * each click updates the words through toggle(). selectAll() drives the buttons through their
 * clicked signal so the words follow. An optional select-all check box is kept in step.
 */
#include "KaeSpadUnitGrid.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

KaeSpadUnitGrid::KaeSpadUnitGrid(int rows, int columns, LabelFn label, QObject *parent)
    : QObject(parent)
    , m_rows(rows)
    , m_columns(columns)
    , m_fullRowMask(quint16((1u << columns) - 1))
    , m_label(std::move(label))
    , m_words(rows, 0)
{
}

// Interleaves bits: column bits go to the even positions and the bits of 7 - row to the odd ones.
// E.g. row 7, column 1 gives 1; row 6, column 0 gives 2; row 0, column 15 gives 85 + 42 = 127, the
// highest label of an 8 by 16 grid.
int KaeSpadUnitGrid::zOrderLabel(int row, int column)
{
    const int x = column;
    const int y = 7 - row;
    int label = 0;
    for (int bit = 0; bit < 4; ++bit)
        label |= ((x >> bit) & 1) << (2 * bit);
    for (int bit = 0; bit < 3; ++bit)
        label |= ((y >> bit) & 1) << (2 * bit + 1);
    return label;
}

void KaeSpadUnitGrid::build(QWidget *host, const QVector<quint16> &words, QCheckBox *selectAll)
{
    m_words = words;
    // Padded with zeros or cut to the row count, so missing rows start all clear.
    m_words.resize(m_rows);
    m_selectAll = selectAll;
    auto *grid = new QVBoxLayout;
    for (int i = 0; i < m_rows; ++i) {
        auto *rowLayout = new QHBoxLayout;
        for (int j = 0; j < m_columns; ++j) {
            auto *button = new QPushButton(QString::number(m_label(i, j)));
            button->setCheckable(true);
            button->setChecked(m_words.at(i) & (1u << j));
            button->setFixedSize(40, 30);
            // The button is the context, so the connection ends with it; the captured i and j name
            // the bit.
            connect(button, &QPushButton::clicked, button, [this, i, j](bool checked) { toggle(i, j, checked); });
            rowLayout->addWidget(button);
            m_buttons.append(button);
        }
        grid->addLayout(rowLayout);
    }
    host->setLayout(grid);
    if (m_selectAll)
        m_selectAll->setChecked(allSelected());
}

// Only the low columns bits count, so stray high bits do not matter; with no rows the answer is
// true.
bool KaeSpadUnitGrid::allSelected() const
{
    for (quint16 w : m_words) {
        if ((w & m_fullRowMask) != m_fullRowMask)
            return false;
    }
    return true;
}

void KaeSpadUnitGrid::toggle(int row, int column, bool checked)
{
    if (checked)
        m_words[row] |= quint16(1u << column);
    else
        m_words[row] &= quint16(~(1u << column));
    if (m_selectAll)
        m_selectAll->setChecked(checked && allSelected());
}

// Buttons already in the target state are skipped. setChecked does not emit clicked, so it is
// emitted by hand to run toggle() and update the words.
void KaeSpadUnitGrid::selectAll(bool checked)
{
    for (QPushButton *button : qAsConst(m_buttons)) {
        if (button->isChecked() == checked)
            continue;
        button->setChecked(checked);
        emit button->clicked(checked);
    }
}

// Row-major index, as build() appends; positions outside the list, including any before build(),
// give nullptr.
QPushButton *KaeSpadUnitGrid::button(int row, int column) const
{
    const int index = row * m_columns + column;
    return index >= 0 && index < m_buttons.size() ? m_buttons.at(index) : nullptr;
}
