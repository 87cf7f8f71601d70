#pragma once
// The quote board: one always-on-top window listing the live quotes of every Market Watch
// symbol on the page "Quote.htm", one row per symbol (vertical) or one column per symbol
// (horizontal). It berths at a screen edge (or, with auto-hide off, stays inside the screen),
// fits itself to whole rows or columns, veils its quotes while they cannot be trusted, and has
// its own context menu. The core opens it and feeds it every price tick.
#include "core/QuoteWindows.h"
#include "platform/forms/CallByName.h"
#include "quotes/QuoteOverlays.h"
#include "toolkit/PageWindow.h"
#include "toolkit/ScreenBerth.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class frmQuote : public QuoteBoard, public forms::Dispatch, public PageWindow,
                 public std::enable_shared_from_this<frmQuote> {
public:
    frmQuote();
    ~frmQuote() override;

    // ---- Members reached by name, in the board's member order ----
    // Marks the table stale and starts hiding.
    void BerthLeave();
    void Hide_MaxMin() override;
    void Show_MaxMin() override;
    void xBerth() override;
    void TimeOut(bool on) override;
    void MT4Loading(bool on) override;
    void MT4Close(bool on) override;
    void Time(const std::string& text) override;
    bool BerthOn() override;
    bool Busy() override;
    void dbClick();
    void MoveIn();
    void MakeTable();
    // Writes the moved symbols (all visible ones when forced) into the shown table.
    void UpdateQuote(bool Force);
    void UpdateQuote(int16_t flag) override { UpdateQuote(flag != 0); }
    void ResizeWindow();
    // The page's context menu.
    bool WebDoc_oncontextmenu();

    std::string BaseCaption() override { return kCaption; }
    const forms::MemberTable& memberTable() const override;

    // "-" horizontal, anything else vertical.
    char Style() const { return Style_; }
    bool Horizontal() const { return Style_ == '-'; }
    bool AutoHide() const { return berth_ && berth_->AutoHide; }
    bool TableFresh() const { return TableFresh_; }
    // Test side.
    ScreenBerth* Berth() { return berth_.get(); }
    const web::HTMLDocument& PageDocument() const { return Document; }
    web::WebBrowser* Browser() const { return WebBrowser1.get(); }
    // The layers the page is taken to show.
    QuoteOverlays::Layers ShownLayers() const;

    static constexpr const char* kCaption = "实时报价";
    static constexpr const char* kNode = "Window/FXQuote";
    // Pixels: a row of the vertical table, the heading allowance above it, a column of the
    // horizontal table.
    static constexpr int32_t kRow = 22, kHead = 25, kColumn = 60;

protected:
    void Form_Load() override;
    void Form_Activate() override;
    void Form_Resize() override;
    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
    void Form_Unload(int& Cancel) override;
    void pageComplete() override;
    bool pageRestore() override;
    std::shared_ptr<forms::Dispatch> forwardTarget() override { return shared_from_this(); }

private:
    // The page's bindings, pictures and table, and the veils and time the board holds, on a
    // first load and when it is put back.
    void setUpPage();
    // The end of the user's drag or resize: save the place, fit to whole cells.
    void afterExitSizeMove();
    void sizeRule(int32_t& Left, int32_t& Top, int32_t& Width, int32_t& Height);
    void showOverlays();
    // One of the page's fixed elements (the layouts, the veils, the time), looked up once per
    // document; its writes go with the others of the pump round.
    web::HTMLElement& el(const char* id);
    void setDisplay(const char* id, bool shown);
    // The saved free size of a layout, pixels, never below what shows one row or column.
    int32_t savedWidth();
    int32_t savedHeight();
    // Frame sizes, pixels.
    int32_t frameWidth();
    int32_t frameHeight();
    void menuCommand(int32_t id, const std::string& symbol);

    char Style_ = '|';
    bool TableFresh_ = true;
    int32_t fittedWidth_ = 0, fittedHeight_ = 0;
    std::unique_ptr<ScreenBerth> berth_;
    web::HTMLDocument WebDoc;

    QuoteOverlays overlays_;
    // The time given last, for a page that completes after it.
    std::string timeText_;
    // Symbols the board left highlighted, so a still tick touches the page only to clear them.
    std::set<std::string> highlighted_;
    // The layout and client size (pixels) of the last tick, and the symbols the page found out
    // of reach at them: the tick sends those only once the table, the layout or the size change.
    struct Reach {
        bool horizontal = false;
        int32_t width = -1, height = -1;
        bool operator==(const Reach&) const = default;
    };
    Reach reach_;
    std::set<std::string> beyond_;
};
