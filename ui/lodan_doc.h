// The document of the single-document model: it holds nothing and is never
// saved, opened or modified; its title is the caption's second half.
#pragma once
#include <QString>

class CMainFrame;

class CLodanDoc {
public:
    explicit CLodanDoc(CMainFrame* frame) : frame(frame) {}
    // Gives the new document its default title, the document name of the
    // template strings ("Lodan").
    bool OnNewDocument();
    void SetTitle(const QString& title);
    const QString& GetTitle() const { return title; }

private:
    CMainFrame* frame;
    QString title;
};
