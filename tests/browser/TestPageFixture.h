#pragma once
// A test machine whose browser serves the test page, and the page opened and answering.
#include "platform/browser/BrowserHost.h"
#include "platform/browser/WebBrowser.h"
#include "platform/forms/RuntimeError.h"
#include "platform/system/Resources.h"
#include "pages/Pages.h"
#include "support/TestMachine.h"
#include "TestPage.h"

#include <gtest/gtest.h>

#include <memory>

class TestPageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        pages::registerResources();
        sys::addResource(sys::kPageResourceType, "test.htm", kTestPage);
    }

    // The test page, loaded and answering.
    static bool showsTestPage(web::WebBrowser& b) {
        try {
            return !b.Busy() && b.alive() && b.Document().all("HeadBid").innerText() == "1.23";
        } catch (const forms::RuntimeError&) {
            return false;  // between documents
        }
    }

    std::unique_ptr<web::WebBrowser> openTestPage() {
        auto b = std::make_unique<web::WebBrowser>(320, 200);
        b->Navigate(kBase + "test.htm");
        EXPECT_TRUE(machine.runUntilReal([&] { return showsTestPage(*b); }));
        return b;
    }

    testing_support::TestMachine machine;
    web::BrowserHost& host = web::BrowserHost::of(machine.get());
};
