// The about window and the live-update check against a loopback update site.
#include "AuxProgram.h"
#include "platform/desktop/Tray.h"
#include "platform/forms/ShellExecute.h"
#include "settings/frmAbout.h"
#include "settings/frmLiveUpdate.h"
#include "platform/browser/BrowserHost.h"
#include "support/Renderers.h"
#include "support/Snapshot.h"

#include <gtest/gtest.h>

namespace {

using aux_test::Program;

// The table expects the offered version to be compared with 2.0.826 part by part as numbers. So
// "2.0.1000" is newer though it sorts lower as text, "2.00.0900" reads as 2.0.900, a trailing ".0"
// counts as equal and not newer while ".1" is newer, and any empty or non-numeric part is never
// newer.
TEST(LiveUpdateVersion, ComparedNumberByNumber) {
    struct Case {
        const char* offered;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"2.0.9", false},
                                           {"2.0.1000", true},
                                           {"2.00.0900", true},
                                           {"2.0.826", false},
                                           {"2.0.826.0", false},
                                           {"2.0.826.1", true},
                                           {"10.0.0", true},
                                           {"1.9.9999", false},
                                           {"2.0.x", false},
                                           {"", false},
                                           {"2..1", false}})
        EXPECT_EQ(frmLiveUpdate::IsNewer(c.offered, "2.0.826"), c.newer) << c.offered;
    // The table compares against the literal 2.0.826, and this ties that literal to the version
    // the program itself reports.
    EXPECT_EQ(frmLiveUpdate::RunningVersion(), "2.0.826");
}

// This is null when the main form has no live-update form, or one of another type, because
// dynamic_cast yields null then; callers check it or wait until it is set.
frmLiveUpdate* liveUpdate() { return dynamic_cast<frmLiveUpdate*>(m_Main::MainForm->LiveUpdateForm()); }

// The update check's own balloons; the notice window's calendar shows its own beside them.
std::vector<win::BalloonRecord> updateBalloons() {
    // The balloon history is filtered by the update check's title and keeps the order shown, so
    // the newest matching balloon is always last.
    std::vector<win::BalloonRecord> out;
    for (const auto& b : win::balloonHistory())
        if (b.title == "在线升级") out.push_back(b);
    return out;
}
size_t balloons() { return updateBalloons().size(); }
// An empty string stands for "no balloon yet", so a comparison against a real message fails
// instead of indexing an empty list.
std::string lastBalloon() { return updateBalloons().empty() ? "" : updateBalloons().back().text; }

// Each case serves one file, or a 404, and runs the check either as asked by the user or silently.
// It then expects exactly one fetch, an offer window only for a newer version, and a balloon only
// when the user asked. A silent check that finds nothing new stays quiet.
TEST(LiveUpdate, WhatEachVersionFileGives) {
    struct Case {
        const char* file;  // "" answers 404
        bool asked;
        bool offer;
        const char* balloon;  // "" none
    };
    const std::vector<Case> cases = {
        {"newer.xml", false, true, ""},
        {"same.xml", false, false, ""},
        {"same.xml", true, false, "您正在使用的 Pennant 已经是最新版本！"},
        {"malformed.xml", false, false, ""},
        {"malformed.xml", true, false, "更新信息无法读取, 请稍后再试!"},
        {"missing.xml", true, false, "更新信息无法读取, 请稍后再试!"},
        {"", true, false, "无法获取更新信息, 请稍后再试!"},
    };
    Program p;
    // Balloons must be recorded before start for balloons() and lastBalloon() to see anything.
    win::recordBalloons(true);
    ASSERT_TRUE(p.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.asked ? " asked" : ""));
        // The hit count and balloon count are taken before each check, so each case is judged only
        // by the change it causes.
        p.site.serve(c.file);
        const int hits = p.site.hits();
        const size_t shown = balloons();
        m_Main::MainForm->ChkLiveUpdate(c.asked);
        frmLiveUpdate* w = liveUpdate();
        ASSERT_NE(w, nullptr);
        // The check ends either with the offer window visible or with the form unloaded, so
        // waiting on the right condition per case keeps an unfinished check from passing as a
        // finished one.
        ASSERT_TRUE(p.runUntil([&] { return c.offer ? w->Visible() : !w->IsLoaded(); }));
        EXPECT_EQ(p.site.hits(), hits + 1);
        // LiveUpdateOpen follows whether the offer is on screen, so it is true only in the
        // newer.xml case.
        EXPECT_EQ(m_Main::LiveUpdateOpen, c.offer);
        if (*c.balloon) {
            EXPECT_EQ(lastBalloon(), c.balloon);
        } else {
            EXPECT_EQ(balloons(), shown);
        }
        if (c.offer) {
            // The offer page shows the offered number, 2.0.1000, not the running one.
            EXPECT_EQ(w->PageDocument().all("iVER").innerText(), "2.0.1000");
            EXPECT_EQ(win::windowText(w->hWnd()), "在线更新");
            EXPECT_EQ(w->ScaleWidth() / 15, 400);
            EXPECT_EQ(w->ScaleHeight() / 15, 120);
            testing_support::writeSnapshot("live_update_offer");
            const size_t opened = win::shellOpened().size();
            // OK hands the download address to the shell exactly once, renames the cancel button
            // and leaves the window loaded. Cancel then clears LiveUpdateOpen, so the next case
            // starts with no offer open.
            w->ClickOK();
            ASSERT_EQ(win::shellOpened().size(), opened + 1);
            EXPECT_EQ(win::shellOpened().back().file, "http://update.kestrel.example/download/Pennant-2.0.1000.zip");
            EXPECT_EQ(w->PageDocument().all("iCancel").innerText(), "关闭");
            EXPECT_TRUE(w->IsLoaded());
            w->ClickCancel();
            EXPECT_FALSE(m_Main::LiveUpdateOpen);
        }
    }
}

// With this host's net setting emptied, the site no longer counts as on the machine. The check
// makes no request (hits stay 0) and, being asked for, reports that no update information could be
// fetched.
TEST(LiveUpdate, AnUpdateSiteOutsideTheMachineIsNotAsked) {
    Program p;
    win::recordBalloons(true);
    ASSERT_TRUE(p.start());
    p.site.serve("newer.xml");
    p.m->setSetting("net.host.update.kestrel.example", "");
    m_Main::MainForm->ChkLiveUpdate(true);
    ASSERT_TRUE(p.runUntil([&] { return !liveUpdate()->IsLoaded(); }));
    EXPECT_EQ(lastBalloon(), "无法获取更新信息, 请稍后再试!");
    EXPECT_EQ(p.site.hits(), 0);
}

// notweb.xml offers a download address that is not a web address. OK then opens nothing, but it
// still switches the cancel button to its closing text, as after a real download.
TEST(LiveUpdate, OnlyWebAddressesAreOpened) {
    Program p;
    ASSERT_TRUE(p.start());
    p.site.serve("notweb.xml");
    m_Main::MainForm->ChkLiveUpdate(false);
    frmLiveUpdate* w = liveUpdate();
    ASSERT_TRUE(p.runUntil([&] { return w->Visible(); }));
    const size_t opened = win::shellOpened().size();
    w->ClickOK();
    EXPECT_EQ(win::shellOpened().size(), opened);
    EXPECT_EQ(w->PageDocument().all("iCancel").innerText(), "关闭");
}

TEST(AboutWindow, ShowsTheVersionAndItsUpdateButtonWaitsForTheCheck) {
    Program p;
    win::recordBalloons(true);
    ASSERT_TRUE(p.start());
    p.site.serve("same.xml");
    m_Main::MainForm->m_frmSysTray_MenuClick("About");
    auto* about = dynamic_cast<frmAbout*>(m_Main::AboutForm());
    ASSERT_NE(about, nullptr);
    // Busy clears once the page is ready; the page is read only when it is both ready and visible.
    ASSERT_TRUE(p.runUntil([&] { return !about->Busy() && about->Visible(); }));
    EXPECT_EQ(win::windowText(about->hWnd()), "关于");
    EXPECT_EQ(about->PageDocument().all("iVer").innerText(), "2.0 Build 826");
    auto bar = about->PageDocument().all("ButtonLayout");
    // The client size, divided by 15, must equal the button bar's width and its bottom edge, so
    // the window fits its page with nothing cut off or left over.
    EXPECT_EQ(about->ScaleWidth() / 15, bar.offsetWidth());
    EXPECT_EQ(about->ScaleHeight() / 15, bar.offsetTop() + bar.offsetHeight());
    // AboutReady is true while the window is loaded, and CloseFRM clears it again.
    EXPECT_TRUE(frmAbout::AboutReady);
    testing_support::writeSnapshot("about_window");

    auto button = about->PageDocument().all("iUpdate");
    // While the check runs, the update button shows RelatePost.gif. It returns to upp.gif only
    // when the check reports, whether it found nothing or failed.
    about->LiveUpdate();
    EXPECT_EQ(button.getAttribute("src"), "RelatePost.gif");
    ASSERT_TRUE(p.runUntil([&] { return button.getAttribute("src") == "upp.gif"; }));
    EXPECT_EQ(lastBalloon(), "您正在使用的 Pennant 已经是最新版本！");

    // A failed check the user asked for also ends the waiting, and says so.
    p.site.serve("");
    about->LiveUpdate();
    ASSERT_TRUE(p.runUntil([&] { return button.getAttribute("src") == "upp.gif"; }));
    EXPECT_EQ(lastBalloon(), "无法获取更新信息, 请稍后再试!");

    // With the offer already on screen, a second request is answered at once, with no new fetch.
    p.site.serve("newer.xml");
    // The check is started here, so the button goes idle only once the offer window is visible.
    about->LiveUpdate();
    frmLiveUpdate* w = liveUpdate();
    ASSERT_TRUE(p.runUntil([&] { return w->Visible() && button.getAttribute("src") == "upp.gif"; }));
    const int hits = p.site.hits();
    // A request made while the offer is already visible leaves the button idle at once and makes
    // no further fetch.
    about->LiveUpdate();
    EXPECT_EQ(button.getAttribute("src"), "upp.gif");
    EXPECT_EQ(p.site.hits(), hits);

    about->CloseFRM();
    EXPECT_FALSE(about->IsLoaded());
    EXPECT_FALSE(frmAbout::AboutReady);
}

// The user asks for a check while the browser is down, and the check ends whenever it does:
// no step fails, so the check runs, reports and closes, and the page that comes back shows the
// button idle again.
TEST(AboutWindow, AnUpdateCheckAskedAndEndedWithThePageAwayReportsAndTheButtonIsIdleOnceBack) {
    Program p;
    win::recordBalloons(true);
    ASSERT_TRUE(p.start());
    p.site.serve("same.xml");
    m_Main::MainForm->m_frmSysTray_MenuClick("About");
    auto* about = dynamic_cast<frmAbout*>(m_Main::AboutForm());
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(p.runUntil([&] { return !about->Busy() && about->Visible(); }));

    auto& host = web::BrowserHost::of(*p.m);
    const int restarts = host.restarts();
    // endBrowser takes the page away, and the host brings it back by itself; restarts() counts
    // each return.
    ASSERT_TRUE(testing_support::endBrowser(host));
    EXPECT_NO_THROW(about->LiveUpdate()) << "the page being away was the caller's error";
    // All three must hold, in whatever order they arrive: the browser is back, the about page is
    // no longer busy, and the up-to-date balloon has been shown.
    ASSERT_TRUE(p.runUntil([&] {
        return host.restarts() > restarts && !about->Busy() && lastBalloon() == "您正在使用的 Pennant 已经是最新版本！";
    }));
    // same.xml offers nothing newer, so any live-update form must be unloaded, or absent.
    EXPECT_TRUE(!liveUpdate() || !liveUpdate()->IsLoaded());
    // The page that came back shows the idle picture, not the waiting one from before the browser
    // ended.
    EXPECT_EQ(about->PageDocument().all("iUpdate").getAttribute("src"), "upp.gif");
    // The check ended while the page was away: its report to the window raises nothing either.
    ASSERT_TRUE(testing_support::endBrowser(host));
    // ChkLiveUpdateOk is the check's report to the about window, called here directly while the
    // page is gone.
    EXPECT_NO_THROW(about->ChkLiveUpdateOk());
}

TEST(AboutWindow, OldBrowsersGetTheIconsFromFiles) {
    Program p;
    ASSERT_TRUE(p.start());
    struct Case {
        std::optional<std::string> version;
        bool fromFiles;
    };
    // Only the first character counts; a missing value is an old browser.
    for (const Case& c : std::vector<Case>{{"9.0.8112.16421", false}, {"10.0", true}, {"6.0.2900", true}, {std::nullopt, true}}) {
        SCOPED_TRACE(c.version.value_or("missing"));
        // OldBrowser is reset each pass, so the value read after opening comes only from this
        // pass's registry value.
        m_Main::OldBrowser = false;
        if (c.version) reg::setString(win::HKEY_LOCAL_MACHINE, aux_test::kBrowserKey, "Version", *c.version);
        else reg::deleteValue(win::HKEY_LOCAL_MACHINE, aux_test::kBrowserKey, "Version");
        // "10.0" starts with '1', so under the first-character rule it counts as old, just like
        // "6.0.2900".
        m_Main::MainForm->m_frmSysTray_MenuClick("About");
        auto* about = dynamic_cast<frmAbout*>(m_Main::AboutForm());
        ASSERT_TRUE(p.runUntil([&] { return !about->Busy() && about->Visible(); }));
        const std::string src = about->PageDocument().all("AuthorPng").getAttribute("src");
        // For an old browser the author picture is loaded from Author.MPI, which is written into
        // TempDir. Its src names that file and the file exists; for a newer browser neither is
        // true.
        EXPECT_EQ(src.find("Author.MPI") != std::string::npos, c.fromFiles) << src;
        EXPECT_EQ(m_Main::OldBrowser, c.fromFiles);
        EXPECT_EQ(p.m->fileExists(m_Main::TempDir + "Author.MPI"), c.fromFiles);
        about->CloseFRM();
        // The file is deleted after each pass, so the next pass's fileExists sees only what that
        // pass wrote.
        if (p.m->fileExists(m_Main::TempDir + "Author.MPI")) std::filesystem::remove(p.m->hostPath(m_Main::TempDir + "Author.MPI"));
    }
}

TEST(LiveUpdate, TheStartUpCheckOffersANewerVersion) {
    Program p(true);
    // The file is served before start, so the check that runs during start-up already finds the
    // newer version.
    p.site.serve("newer.xml");
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.runUntil([&] { return liveUpdate() && liveUpdate()->Visible(); }));
    // The offer raised by the start-up check reports Tip() as false.
    EXPECT_FALSE(liveUpdate()->Tip());
}

} // namespace
