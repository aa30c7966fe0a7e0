#pragma once

#include <QObject>
#include <QVector>

#include <functional>

class QCheckBox;
class QPushButton;
class QWidget;

// The SPAD unit grid of a settings dialog: one checkable button per unit, bit `column` of
// unit word `row`. Toggling a button changes only its bit; bits beyond the grid's columns
// keep what the module sent.
class KaeSpadUnitGrid : public QObject
{
    Q_OBJECT
public:
    using LabelFn = std::function<int(int row, int column)>;

    KaeSpadUnitGrid(int rows, int columns, LabelFn label, QObject *parent = nullptr);

    // Builds the buttons on host from the words; selectAll, when given, shows and then follows
    // the all-selected state.
    void build(QWidget *host, const QVector<quint16> &words, QCheckBox *selectAll);
    bool isBuilt() const { return !m_buttons.isEmpty(); }

    QVector<quint16> words() const { return m_words; }
    quint16 fullRowMask() const { return m_fullRowMask; }
    bool allSelected() const;
    // Sets every button that differs to checked and runs its toggle, as a click would.
    void selectAll(bool checked);
    QPushButton *button(int row, int column) const;

    // Z-order index of the RKX8173/RKX8186 grids: x = column, y = 7 - row interleaved.
    static int zOrderLabel(int row, int column);

private:
    void toggle(int row, int column, bool checked);

    int m_rows;
    int m_columns;
    quint16 m_fullRowMask;
    LabelFn m_label;
    QVector<quint16> m_words;
    QVector<QPushButton *> m_buttons;
    QCheckBox *m_selectAll = nullptr;
};
