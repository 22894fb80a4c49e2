// Command routing with update handlers.  Before a command runs from a menu
// item or a key, and before a menu opens, the command's update handler
// decides through a CCmdUI whether it is enabled and checked.  A command that
// nothing handles is disabled.
#pragma once
#include <functional>
#include <vector>

class QAction;

class CCmdUI {
public:
    CCmdUI(unsigned id, QAction* item) : id(id), item(item) {}
    const unsigned id;
    void Enable(bool on = true);
    // Nonzero: the item carries a check mark.
    void SetCheck(int check = 1);
    bool Enabled() const { return enabled; }

private:
    QAction* item;
    bool enabled = true;
};

class CommandRouter {
public:
    using Handler = std::function<void()>;
    using UpdateHandler = std::function<void(CCmdUI*)>;

    // A later entry for the same command does not replace an earlier one.
    void On(unsigned id, Handler onCommand, UpdateHandler onUpdate = nullptr);
    // Runs the update handler for item (null for a key without a menu item);
    // returns whether the command is enabled.
    bool Update(unsigned id, QAction* item) const;
    // Runs the command if its update leaves it enabled; false when it did not run.
    bool Execute(unsigned id, QAction* item) const;

private:
    struct Entry {
        unsigned id;
        Handler onCommand;
        UpdateHandler onUpdate;
    };
    const Entry* Find(unsigned id) const;
    std::vector<Entry> entries;
};
