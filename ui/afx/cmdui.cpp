/*
 * Keeps a table of command handlers and decides, each time a command is shown or run, whether it
 * is enabled. Execute goes through Update first, so a key obeys the same conditions as a menu
 * item.
 */
#include "ui/afx/cmdui.h"

#include <QAction>

void CCmdUI::Enable(bool on) {
    enabled = on;
    if (item) item->setEnabled(on);
}

void CCmdUI::SetCheck(int check) {
    if (!item) return;
    item->setCheckable(true);
    item->setChecked(check != 0);
}

void CommandRouter::On(unsigned id, Handler onCommand, UpdateHandler onUpdate) {
    if (Find(id)) return;
    entries.push_back(Entry{id, std::move(onCommand), std::move(onUpdate)});
}

const CommandRouter::Entry* CommandRouter::Find(unsigned id) const {
    for (const Entry& e : entries)
        if (e.id == id) return &e;
    return nullptr;
}

bool CommandRouter::Update(unsigned id, QAction* item) const {
    CCmdUI state(id, item);
    const Entry* entry = Find(id);
    if (!entry || !entry->onCommand) {
        state.Enable(false);
    } else {
        // Enabled before onUpdate runs, so a handler that only sets a check mark leaves the
        // command available.
        state.Enable(true);
        if (entry->onUpdate) entry->onUpdate(&state);
    }
    return state.Enabled();
}

bool CommandRouter::Execute(unsigned id, QAction* item) const {
    if (!Update(id, item)) return false;
    // Find cannot return null here: Update returns true only for an entry that has a command
    // handler.
    Find(id)->onCommand();
    return true;
}
