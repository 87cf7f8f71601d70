/*
 * Tests the speech service end to end on a test machine: a voice object reads its token from the
 * registry, loads the stub engine on its worker, speaks plain or marked-up text, and reports audio
 * and events. The SpeechTest fixture installs the service, registers the stub engine and a default
 * voice token, and makes voices that keep their events. Tests drive the voice through its COM
 * interface, read results back through SpVoice::from, collect events with takeEvents, and read the
 * recorded audio clips. RealTimeSpeechTest runs the same setup on a real clock so it can count how
 * waits end.
 */
#include "StubEngine.h"

#include "platform/com/RegistryAccess.h"
#include "platform/media/AudioOutput.h"
#include "platform/speech/SpVoice.h"
#include "platform/speech/SpeechThread.h"
#include "platform/speech/VoiceTokens.h"
#include "support/TestMachine.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace win;
using speech::SpVoice;
using speech::VoiceEvent;
using testing_support::TestMachine;
namespace ra = com::regaccess;

namespace {

// Builds a token spec for the stub engine with fixed attributes and values; any extra values are
// appended after the defaults, which lets a test switch on stub behaviours such as Damaged or
// BindOnWorker.
speech::VoiceTokenSpec stubVoice(std::string name, std::vector<std::pair<std::string, std::string>> values = {}) {
    speech::VoiceTokenSpec spec;
    spec.name = std::move(name);
    spec.displayName = "Stub Voice";
    spec.clsid = CLSID_StubEngine;
    spec.attributes = {{"Name", "Stub Voice"}, {"Gender", "Female"}, {"Language", "804"}};
    spec.values = {{"SampleRate", "11025"}, {"VoiceDef", "C:\\Voice\\VoiceDef.dat"}};
    for (auto& v : values) spec.values.push_back(v);
    return spec;
}

// Keeps the events of one kind in their original order, so position checks such as the first and
// last word boundary still hold.
std::vector<VoiceEvent> ofKind(const std::vector<VoiceEvent>& evs, SPEVENTENUM id) {
    std::vector<VoiceEvent> out;
    std::copy_if(evs.begin(), evs.end(), std::back_inserter(out), [&](const VoiceEvent& e) { return e.id == id; });
    return out;
}

} // namespace

// A machine with the speech service, the stub engine registered by its own entry and a voice
// token for it made the user's default.
class SpeechTest : public ::testing::Test {
protected:
    // The options go straight to the machine, which lets a derived fixture change the clock before
    // SetUp runs.
    explicit SpeechTest(sys::MachineOptions options = {}) : m(std::move(options)) {}

    // Output "none" keeps the audio in the recorder that clips() reads. The engine must be
    // registered before the token points at its class, and the token must exist before it is made
    // the user's default.
    void SetUp() override {
        m->setSetting("audio.output", "none");
        speech::installSpeechService(*m);
        ASSERT_EQ(com::registerServer(*m, SPEECH_TEST_ENGINE), S_OK);
        voiceId = speech::registerVoiceToken(*m, stubVoice("StubVoice"));
        ra::setString(*m, ra::Hive::CurrentUser, speech::kVoicesKey, "DefaultTokenId", voiceId);
    }

    // Fails the test when creation does not return S_OK. keepEvents is needed because a voice
    // holds no events until asked (see AVoiceNobodyTakesEventsFromKeepsNone).
    com::ComPtr<ISpeechVoice> newVoice() {
        HRESULT hr = E_FAIL;
        auto v = com::createObject<ISpeechVoice>(*m, speech::kSpVoiceProgId, IID_ISpeechVoice, &hr);
        EXPECT_EQ(hr, S_OK);
        if (v) SpVoice::from(v.get())->keepEvents();
        return v;
    }

    // Pumps until the voice delivered the start of the given stream; the events seen are kept.
    bool waitForStart(SpVoice& v, ULONG stream, std::vector<VoiceEvent>& seen) {
        // takeEvents drains the voice, so each pass appends to seen; the caller then holds every
        // event up to the start, and later takes carry on from there. runUntil gives up after the
        // bound and the test's ASSERT reports it.
        return m->runUntil(
            [&] {
                auto evs = v.takeEvents();
                seen.insert(seen.end(), evs.begin(), evs.end());
                return std::any_of(seen.begin(), seen.end(), [&](const VoiceEvent& e) {
                    return e.id == SPEI_START_INPUT_STREAM && e.streamNumber == stream;
                });
            },
            testing_support::kOutsideWaitMs);
    }

    // Each call reads a fresh list from the machine's recorder, so it reflects clips played up to
    // that point.
    std::vector<media::PlayedClip> clips() { return media::audioRecorder(*m).clips(); }

    TestMachine m;
    // The id as registration returns it; VoiceTokenReadsTheRegistry shows it is the full
    // local-machine key path of the token.
    std::string voiceId;
};

// Same machine and voice, but with the virtual clock off, so a wait really sleeps and the machine
// counts whether each sleep was woken or timed out.
class RealTimeSpeechTest : public SpeechTest {
protected:
    RealTimeSpeechTest() : SpeechTest(realTime()) {}
    static sys::MachineOptions realTime() {
        sys::MachineOptions options;
        options.virtualClock = false;
        return options;
    }
};

TEST_F(SpeechTest, SpeaksMarkedUpTextThroughTheEngineOfTheDefaultVoice) {
    auto voice = newVoice();
    ASSERT_TRUE(voice);
    SpVoice* v = SpVoice::from(voice.get());
    ASSERT_NE(v, nullptr);

    // The bookmark sits between the two words and the silence ends the stream, so one request
    // exercises word, bookmark and silence handling.
    const std::u16string text = u"Hi <bookmark mark=\"12b\"/>yo<silence msec=\"100\"/>";
    ULONG stream = 0;
    // SVSFIsXML makes the markup count as tags rather than spoken text; the first request of a new
    // voice gets stream number 1.
    ASSERT_EQ(voice->Speak(text.c_str(), SVSFlagsAsync | SVSFIsXML, &stream), S_OK);
    EXPECT_EQ(stream, 1u);
    BOOL done = FALSE;
    ASSERT_EQ(voice->WaitUntilDone(testing_support::kOutsideWaitMs, &done), S_OK);
    EXPECT_TRUE(done);
    EXPECT_EQ(v->lastResult(), S_OK);

    // Audio in the format the engine declared: 4 characters, then 100 ms of silence.
    auto played = clips();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].purpose, "speech");
    EXPECT_EQ(played[0].format, (media::AudioFormat{11025, 1, 16}));
    EXPECT_TRUE(played[0].closed);
    // The declared format is 11025 samples per second, mono, 16 bit, so 2 bytes per sample: 100 ms
    // is 100 * 22050 / 1000 = 2205 bytes.
    const size_t silence = 100 * 22050 / 1000;
    // Only H, i, y and o produce audio; the space and the tags add none, which gives four
    // characters plus the silence.
    ASSERT_EQ(played[0].pcm.size(), 4 * kBytesPerChar + silence);
    EXPECT_EQ(played[0].pcm[0], 'H');
    EXPECT_EQ(played[0].pcm[3 * kBytesPerChar], 'o');
    // The clip ends in silence, so its last byte is zero.
    EXPECT_EQ(played[0].pcm.back(), 0);

    const auto evs = v->takeEvents();
    for (auto& e : evs) EXPECT_EQ(e.streamNumber, stream);
    ASSERT_GE(evs.size(), 2u);
    EXPECT_EQ(evs.front().id, SPEI_START_INPUT_STREAM);
    EXPECT_EQ(evs.back().id, SPEI_END_INPUT_STREAM);
    // The end-of-stream event carries the total audio length in bytes.
    EXPECT_EQ(evs.back().audioOffset, played[0].pcm.size());

    const auto words = ofKind(evs, SPEI_WORD_BOUNDARY);
    ASSERT_EQ(words.size(), 4u);
    const size_t yo = text.find(u"yo");
    // Each voiced character is reported as a word at its offset in the original text, tags
    // included: 0 and 1 for "Hi", then the two characters of "yo".
    const intptr_t offsets[] = {0, 1, static_cast<intptr_t>(yo), static_cast<intptr_t>(yo + 1)};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(words[i].lParam, offsets[i]) << i;
        EXPECT_EQ(words[i].audioOffset, i * kBytesPerChar) << i;
    }
    const auto marks = ofKind(evs, SPEI_TTS_BOOKMARK);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].text, u"12b");
    EXPECT_EQ(marks[0].lParam, 0);
    // The bookmark comes after "Hi", so its audio offset is two characters in; its name comes back
    // as text and its lParam is 0.
    EXPECT_EQ(marks[0].audioOffset, 2 * kBytesPerChar);
}

TEST_F(SpeechTest, VoiceTokenReadsTheRegistry) {
    auto token = speech::openToken(*m, voiceId);
    ASSERT_TRUE(token);
    // The token id is the full registry path under the local-machine hive.
    EXPECT_EQ(speech::tokenId(token.get()), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\StubVoice");

    // A lambda that returns the value, or "<missing>" when the read fails, and frees the returned
    // string in both cases.
    auto read = [](ISpDataKey* key, const char16_t* name) {
        LPWSTR v = nullptr;
        HRESULT hr = key->GetStringValue(name, &v);
        std::u16string s = SUCCEEDED(hr) ? std::u16string(v) : u"<" + std::u16string(u"missing") + u">";
        CoTaskMemFree(v);
        return s;
    };
    // The stored name is "VoiceDef", so this lowercase read shows that value names are looked up
    // without regard to case.
    EXPECT_EQ(read(token.get(), u"voicedef"), u"C:\\Voice\\VoiceDef.dat");
    // A null name reads the key's default value, which holds the display name.
    EXPECT_EQ(read(token.get(), nullptr), u"Stub Voice");
    EXPECT_EQ(read(token.get(), u"CLSID"), com::guidToString16(CLSID_StubEngine));
    EXPECT_EQ(read(token.get(), u"NoSuchValue"), u"<missing>");
    // The output starts as a non-null junk pointer, so the next check proves a failed read clears
    // it.
    LPWSTR out = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(token->GetStringValue(u"NoSuchValue", &out), SPERR_NOT_FOUND);
    EXPECT_EQ(out, nullptr);

    com::ComPtr<ISpDataKey> attrs;
    ASSERT_EQ(token->OpenKey(u"Attributes", attrs.put()), S_OK);
    EXPECT_EQ(read(attrs.get(), u"Gender"), u"Female");
    com::ComPtr<ISpDataKey> none;
    EXPECT_EQ(token->OpenKey(u"Nothing", none.put()), SPERR_NOT_FOUND);

    // The token has a single subkey, Attributes, so index 1 is already past the end.
    ASSERT_EQ(token->EnumKeys(0, &out), S_OK);
    EXPECT_EQ(std::u16string(out), u"Attributes");
    CoTaskMemFree(out);
    EXPECT_EQ(token->EnumKeys(1, &out), SPERR_NO_MORE_ITEMS);

    struct Match {
        const char16_t* attrs;
        BOOL expect;
    };
    // Attribute names and values match without regard to case, every listed pair must match, a
    // name with no value does not match, and an empty string matches any token.
    for (const Match& c : {Match{u"Gender=Female;Language=804", TRUE}, Match{u"gender=female", TRUE},
                           Match{u"Gender=Male", FALSE}, Match{u"Age", FALSE}, Match{u"", TRUE}}) {
        // 2 is neither TRUE nor FALSE, so a call that left the output untouched would fail the
        // check.
        BOOL matches = 2;
        EXPECT_EQ(token->MatchesAttributes(c.attrs, &matches), S_OK);
        EXPECT_EQ(matches, c.expect) << std::string(c.attrs, c.attrs + std::char_traits<char16_t>::length(c.attrs));
    }

    DWORD dw = 0;
    ASSERT_EQ(token->SetDWORD(u"Style", 3), S_OK);
    // The value was written as "Style" and read back as "style", so DWORD names are also matched
    // without regard to case.
    ASSERT_EQ(token->GetDWORD(u"style", &dw), S_OK);
    EXPECT_EQ(dw, 3u);
}

TEST_F(SpeechTest, DefaultVoiceFallsBackToAnInstalledOne) {
    const std::string other = speech::registerVoiceToken(*m, stubVoice("AnotherVoice"));
    // The list puts AnotherVoice ahead of StubVoice; while the default names an installed token,
    // that token wins.
    EXPECT_EQ(speech::voiceTokenIds(*m), (std::vector<std::string>{other, voiceId}));
    EXPECT_EQ(speech::defaultVoiceTokenId(*m), voiceId);

    // A default that names a token no longer installed is treated like no default at all: both
    // fall back to the first token in the list.
    ra::setString(*m, ra::Hive::CurrentUser, speech::kVoicesKey, "DefaultTokenId",
                  std::string(speech::kVoiceTokensRoot) + "\\Uninstalled");
    EXPECT_EQ(speech::defaultVoiceTokenId(*m), other);
    ra::deleteValue(*m, ra::Hive::CurrentUser, speech::kVoicesKey, "DefaultTokenId");
    EXPECT_EQ(speech::defaultVoiceTokenId(*m), other);

    // A new voice takes its token from the same fallback.
    auto voice = newVoice();
    com::ComPtr<ISpObjectToken> token;
    ASSERT_EQ(voice->GetVoice(token.put()), S_OK);
    EXPECT_EQ(speech::tokenId(token.get()), other);
}

TEST_F(SpeechTest, SpeakReportsVoicesThatCannotSpeak) {
    speech::registerVoiceToken(*m, stubVoice("Damaged", {{"Damaged", "1"}}));
    auto unregistered = stubVoice("NoEngine");
    // A class id with no registered server, so the token points at an engine that cannot be
    // created.
    unregistered.clsid = GUID{0x01020304, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}};
    speech::registerVoiceToken(*m, unregistered);

    struct Case {
        const char* token;
        HRESULT expect;
    };
    // The engine is loaded by the voice's worker: a synchronous call returns its failure, an
    // asynchronous one is accepted and its failure is the request's result.
    for (const Case& c : {Case{"Damaged", E_INVALIDARG}, Case{"NoEngine", REGDB_E_CLASSNOTREG}}) {
        auto voice = newVoice();
        SpVoice* v = SpVoice::from(voice.get());
        // Opened by full path, so SetVoice succeeds even though the engine behind the token cannot
        // be made.
        auto token = speech::openToken(*m, std::string(speech::kVoiceTokensRoot) + "\\" + c.token);
        ASSERT_TRUE(token);
        ASSERT_EQ(voice->SetVoice(token.get()), S_OK);
        EXPECT_EQ(voice->Speak(u"hello", SVSFDefault, nullptr), c.expect) << c.token;
        EXPECT_EQ(voice->Speak(u"hello", SVSFlagsAsync, nullptr), S_OK) << c.token;
        ASSERT_TRUE(v->waitUntilDone(testing_support::kOutsideWaitMs)) << c.token;
        EXPECT_EQ(v->lastResult(), c.expect) << c.token;
    }
    EXPECT_TRUE(clips().empty());

    // No voice installed at all.
    TestMachine bare;
    speech::installSpeechService(*bare);
    auto voice = com::createObject<ISpeechVoice>(*bare, "Sapi.SpVoice", IID_ISpeechVoice);
    ASSERT_TRUE(voice);
    // With no voice to use, even an asynchronous Speak fails at once instead of being queued.
    EXPECT_EQ(voice->Speak(u"hello", SVSFlagsAsync, nullptr), SPERR_NOT_FOUND);
    EXPECT_TRUE(clips().empty());
}

// In real time a wait for a voice sleeps until the voice is idle and ends through a wake, never
// at its bound: after a request that spoke, whose end event may wake the pump before the voice
// is idle, and after one whose engine could not be made, which posts nothing. That engine fails
// only once the wait sleeps.
TEST_F(RealTimeSpeechTest, WaitUntilDoneEndsThroughAWakeNotItsBound) {
    // The stub voice succeeds; this one fails only after the wait has begun sleeping, so its
    // failure has to wake the sleeper.
    speech::registerVoiceToken(*m, stubVoice("FailsLate", {{"DamagedOnceAsleep", "1"}}));
    struct Case {
        const char* token;
        HRESULT expect;
    };
    for (const Case& c : {Case{"StubVoice", S_OK}, Case{"FailsLate", E_INVALIDARG}}) {
        auto voice = newVoice();
        auto token = speech::openToken(*m, std::string(speech::kVoiceTokensRoot) + "\\" + c.token);
        ASSERT_TRUE(token);
        ASSERT_EQ(voice->SetVoice(token.get()), S_OK);
        // Counters taken before the request, so the checks below compare only the sleeps this case
        // caused.
        const uint64_t timedOut = m->timedOutSleeps(), woken = m->wokenSleeps();
        ASSERT_EQ(voice->Speak(u"hello", SVSFlagsAsync, nullptr), S_OK);
        BOOL done = FALSE;
        ASSERT_EQ(voice->WaitUntilDone(testing_support::kOutsideWaitMs, &done), S_OK) << c.token;
        EXPECT_EQ(SpVoice::from(voice.get())->lastResult(), c.expect) << c.token;
        // An unchanged timed-out count shows WaitUntilDone returned without reaching its bound.
        EXPECT_EQ(m->timedOutSleeps(), timedOut) << c.token;
        if (FAILED(c.expect)) {
            // For the failing engine a woken sleep is required, because nothing else would end the
            // wait early.
            EXPECT_GT(m->wokenSleeps(), woken) << c.token;
        }
    }
}

// Loading an engine reads its library and voice: the caller (a user-interface thread) never
// does it, and the first request still speaks.
TEST_F(SpeechTest, TheWorkerLoadsTheEngineAndTheFirstRequestSpeaks) {
    // BindOnWorker makes the stub engine accept being loaded only on the voice's worker.
    speech::registerVoiceToken(*m, stubVoice("Picky", {{"BindOnWorker", "1"}}));
    auto token = speech::openToken(*m, std::string(speech::kVoiceTokensRoot) + "\\Picky");
    ASSERT_TRUE(token);
    // Both the asynchronous and the synchronous path must load the engine on the worker and still
    // speak.
    for (DWORD flags : {DWORD(SVSFlagsAsync), DWORD(SVSFDefault)}) {
        auto voice = newVoice();
        SpVoice* v = SpVoice::from(voice.get());
        ASSERT_EQ(voice->SetVoice(token.get()), S_OK);
        // Cleared each pass so the clip checks below see only this pass's request.
        media::audioRecorder(*m).clear();
        EXPECT_EQ(voice->Speak(u"ab", flags, nullptr), S_OK) << flags;
        ASSERT_TRUE(v->waitUntilDone(testing_support::kOutsideWaitMs));
        EXPECT_EQ(v->lastResult(), S_OK) << flags;
        ASSERT_EQ(clips().size(), 1u) << flags;
        EXPECT_EQ(clips()[0].pcm.size(), 2 * kBytesPerChar) << flags;
    }
}

TEST_F(SpeechTest, SpeakValidatesItsArguments) {
    auto voice = newVoice();
    // A null text is accepted when the request only purges.
    EXPECT_EQ(voice->Speak(nullptr, SVSFPurgeBeforeSpeak, nullptr), S_OK);
    EXPECT_EQ(voice->Speak(nullptr, SVSFlagsAsync, nullptr), E_INVALIDARG);
    // The two XML flags contradict each other, and the next line uses a flag bit Speak rejects;
    // neither request is queued.
    EXPECT_EQ(voice->Speak(u"x", SVSFIsXML | SVSFIsNotXML, nullptr), E_INVALIDARG);
    EXPECT_EQ(voice->Speak(u"x", 0x1000, nullptr), E_INVALIDARG);
    // Out-of-range rate and volume are refused; PurgeAbortsTheCurrentRequestAndDropsQueuedOnes and
    // SpeakValidatesItsArguments show no audio results from the rejected calls.
    EXPECT_EQ(voice->SetRate(11), E_INVALIDARG);
    EXPECT_EQ(voice->SetVolume(-1), E_INVALIDARG);
    // With nothing queued, the wait finishes at once with S_OK even though no done flag is passed.
    EXPECT_EQ(voice->WaitUntilDone(100, nullptr), S_OK);  // nothing queued
    EXPECT_TRUE(clips().empty());
}

TEST_F(SpeechTest, PurgeAbortsTheCurrentRequestAndDropsQueuedOnes) {
    auto voice = newVoice();
    SpVoice* v = SpVoice::from(voice.get());
    std::vector<VoiceEvent> seen;
    // "hold" keeps the stub engine speaking until the request is aborted or skipped, which makes
    // the later requests queue behind it.
    ASSERT_EQ(voice->Speak(u"hold", SVSFlagsAsync, nullptr), S_OK);
    ASSERT_TRUE(waitForStart(*v, 1, seen));
    ASSERT_EQ(voice->Speak(u"dropped", SVSFlagsAsync, nullptr), S_OK);
    ULONG third = 0;
    // Purging aborts stream 1 and drops stream 2, which never starts; the new request still gets
    // the next number, 3.
    ASSERT_EQ(voice->Speak(u"after", SVSFlagsAsync | SVSFPurgeBeforeSpeak, &third), S_OK);
    EXPECT_EQ(third, 3u);
    ASSERT_TRUE(v->waitUntilDone(testing_support::kOutsideWaitMs));

    auto evs = v->takeEvents();
    seen.insert(seen.end(), evs.begin(), evs.end());
    std::vector<ULONG> started;
    for (auto& e : ofKind(seen, SPEI_START_INPUT_STREAM)) started.push_back(e.streamNumber);
    EXPECT_EQ(started, (std::vector<ULONG>{1, 3}));
    // Only the two streams that started also end; the dropped one posts neither event.
    EXPECT_EQ(ofKind(seen, SPEI_END_INPUT_STREAM).size(), 2u);

    auto played = clips();
    ASSERT_EQ(played.size(), 2u);
    // The aborted request still opened and recorded a clip, but with no audio; the second clip
    // holds the five characters of "after".
    EXPECT_TRUE(played[0].pcm.empty());
    EXPECT_EQ(played[1].pcm.size(), 5 * kBytesPerChar);
}

TEST_F(SpeechTest, WaitUntilDoneIsBoundedAndSkipReachesTheEngine) {
    auto voice = newVoice();
    SpVoice* v = SpVoice::from(voice.get());
    std::vector<VoiceEvent> seen;
    ASSERT_EQ(voice->Speak(u"hold", SVSFlagsAsync, nullptr), S_OK);
    ASSERT_TRUE(waitForStart(*v, 1, seen));
    BOOL done = TRUE;
    // The wait runs out while "hold" is still speaking: it returns S_FALSE and sets done to FALSE.
    EXPECT_EQ(voice->WaitUntilDone(200, &done), S_FALSE);
    EXPECT_FALSE(done);
    EXPECT_TRUE(v->isSpeaking());

    LONG skipped = 0;
    // The skip count reaches the engine, which ends the held request, so the next wait succeeds.
    ASSERT_EQ(voice->Skip(2, &skipped), S_OK);
    EXPECT_EQ(skipped, 2);
    EXPECT_TRUE(v->waitUntilDone(testing_support::kOutsideWaitMs));
}

TEST_F(SpeechTest, RateAndVolumeChangesReachTheEngineThroughTheSite) {
    auto voice = newVoice();
    SpVoice* v = SpVoice::from(voice.get());
    ASSERT_EQ(voice->SetRate(-4), S_OK);
    ASSERT_EQ(voice->SetVolume(40), S_OK);
    // Synchronous; every request tells the engine of the voice's settings once (its reads clear
    // the change flags), and a request at the normal settings tells it nothing.
    ASSERT_EQ(voice->Speak(u"ab", SVSFDefault, nullptr), S_OK);
    EXPECT_FALSE(v->isSpeaking());
    ASSERT_EQ(voice->Speak(u"cd", SVSFDefault, nullptr), S_OK);
    ASSERT_EQ(voice->SetRate(0), S_OK);
    ASSERT_EQ(voice->SetVolume(100), S_OK);
    ASSERT_EQ(voice->Speak(u"ef", SVSFDefault, nullptr), S_OK);
    // Lets the events posted by the last request arrive before they are taken.
    m->runFor(10);
    std::vector<uintptr_t> reported;
    for (auto& e : ofKind(v->takeEvents(), SPEI_TTS_PRIVATE)) reported.push_back(e.wParam);
    // Six private events across the three requests, in request order; the first two requests
    // report the same values.
    EXPECT_EQ(reported, (std::vector<uintptr_t>{96, 1040, 96, 1040, 100, 1100}));
    LONG rate = 1, volume = 0;
    voice->GetRate(&rate);
    voice->GetVolume(&volume);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(volume, 100);
}

TEST_F(SpeechTest, MessageBoxOnTheSpeechThreadIsRecordedAndAnswered) {
    auto voice = newVoice();
    SpVoice* v = SpVoice::from(voice.get());
    // The stub engine shows a message box on the speech thread while speaking this text.
    ASSERT_EQ(voice->Speak(u"notice", SVSFlagsAsync, nullptr), S_OK);
    ASSERT_TRUE(v->waitUntilDone(testing_support::kOutsideWaitMs));
    auto boxes = speech::speechThreadMessageBoxes(*m);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "引擎提示");
    EXPECT_EQ(boxes[0].caption, "提示");
    auto answers = ofKind(v->takeEvents(), SPEI_TTS_PRIVATE);
    ASSERT_EQ(answers.size(), 1u);
    // The engine reports the answer it got back from the box as a private event.
    EXPECT_EQ(answers[0].wParam, 501u);  // IDOK
    // The test thread is not the speech thread.
    EXPECT_FALSE(speech::onSpeechThread(*m));

    struct Box {
        uint32_t type;
        int32_t answer;
    };
    // Each pair is a box type and the answer the speech thread gives it without anyone clicking.
    for (const Box& b : {Box{0x0, 1}, Box{0x4, 6}, Box{0x104, 7}, Box{0x3, 6}, Box{0x203, 2}, Box{0x5, 4}})
        EXPECT_EQ(speech::speechThreadMessageBox(*m, "t", "c", b.type), b.answer) << b.type;
}

// A program that speaks all day and reads no events must not keep them: a voice keeps its
// events only once its owner asked to take them.
TEST_F(SpeechTest, AVoiceNobodyTakesEventsFromKeepsNone) {
    HRESULT hr = E_FAIL;
    // Created directly instead of through newVoice, so keepEvents is never called on it.
    auto voice = com::createObject<ISpeechVoice>(*m, speech::kSpVoiceProgId, IID_ISpeechVoice, &hr);
    ASSERT_EQ(hr, S_OK);
    SpVoice* v = SpVoice::from(voice.get());
    for (const char16_t* text : {u"ab", u"cd", u"ef"}) ASSERT_EQ(voice->Speak(text, SVSFlagsAsync, nullptr), S_OK);
    ASSERT_TRUE(v->waitUntilDone(testing_support::kOutsideWaitMs));
    m->runFor(10);
    // Even after three requests and a pump, no events are held.
    EXPECT_EQ(v->takeEvents().size(), 0u);
}

TEST_F(SpeechTest, VoicesTakeTurnsAndEventsReachACallback) {
    auto first = SpVoice::create(*m);
    auto second = SpVoice::create(*m);
    first->keepEvents();
    second->keepEvents();
    std::vector<VoiceEvent> seen;
    std::vector<intptr_t> words;
    // The callback runs for each event of the second voice; words records the text offset of each
    // word boundary.
    second->setEventCallback([&](const VoiceEvent& e) {
        if (e.id == SPEI_WORD_BOUNDARY) words.push_back(e.lParam);
    });
    ASSERT_EQ(first->speak("hold", SVSFlagsAsync), S_OK);
    ASSERT_TRUE(waitForStart(*first, 1, seen));
    // Asked while the first voice holds, so the second voice waits its turn but already counts as
    // speaking.
    ASSERT_EQ(second->speak("你 好", SVSFlagsAsync), S_OK);
    m->runFor(100);
    EXPECT_TRUE(words.empty());  // waits for the first voice
    EXPECT_TRUE(second->isSpeaking());

    // An empty purging request aborts "hold" and frees the turn for the second voice.
    ASSERT_EQ(first->speak("", SVSFlagsAsync | SVSFPurgeBeforeSpeak), S_OK);
    ASSERT_TRUE(second->waitUntilDone(testing_support::kOutsideWaitMs));
    // The offsets are in the UTF-16 text: the first character at 0, the space at 1, the second
    // character at 2.
    EXPECT_EQ(words, (std::vector<intptr_t>{0, 2}));
    // Events handed to the callback are not also kept for takeEvents.
    EXPECT_TRUE(second->takeEvents().empty());
}

TEST_F(SpeechTest, ReleasingASpeakingVoiceStopsIt) {
    auto voice = newVoice();
    std::vector<VoiceEvent> seen;
    ASSERT_EQ(voice->Speak(u"hold", SVSFlagsAsync, nullptr), S_OK);
    ASSERT_TRUE(waitForStart(*SpVoice::from(voice.get()), 1, seen));
    // Dropping the last reference must abort the engine before the worker can be joined.
    voice.reset();  // joins the worker after aborting the engine
    m->runFor(10);  // events posted by the gone voice are dropped
    ASSERT_EQ(clips().size(), 1u);
    // The clip of the aborted request was still closed.
    EXPECT_TRUE(clips()[0].closed);
}

namespace {
// A settings dialog object that records what the token hands it.
class RecordingUi final : public ISpTokenUI, public com::RefCount {
public:
    // Holds a reference to the caller's vector, so the vector must outlive every object made here.
    explicit RecordingUi(std::vector<std::string>& shown) : shown_(shown) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // An unknown interface clears the output and fails; the comma expression does both in one
        // return.
        if (riid != IID_IUnknown && riid != IID_ISpTokenUI) return *ppv = nullptr, E_NOINTERFACE;
        *ppv = static_cast<ISpTokenUI*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    // Only the engine properties dialog is supported.
    HRESULT IsUISupported(LPCWSTR type, void*, ULONG, IUnknown*, BOOL* supported) override {
        *supported = std::u16string(type) == SPDUI_EngineProperties;
        return S_OK;
    }
    // Records the title and the token id of each display, so the test can see which token handed
    // itself over.
    HRESULT DisplayUI(HWND, LPCWSTR title, LPCWSTR, void*, ULONG, ISpObjectToken* token, IUnknown*) override {
        shown_.push_back(std::string(title, title + std::char_traits<char16_t>::length(title)) + " " +
                         speech::tokenId(token));
        return S_OK;
    }

private:
    std::vector<std::string>& shown_;
};
} // namespace

TEST_F(SpeechTest, TokenOpensTheSettingsDialogRegisteredUnderIt) {
    const GUID uiClass = {0x6A0B7E22, 0x1C2D, 0x4E3F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
    std::vector<std::string> shown;
    // The factory makes an object, hands out the requested interface, then drops its own reference
    // so that only the caller's reference remains.
    com::registerClassObject(*m, uiClass, "", [&](const GUID& iid, void** out) {
        auto* ui = new RecordingUi(shown);
        HRESULT hr = ui->QueryInterface(iid, out);
        ui->Release();
        return hr;
    });
    // A UI subkey under the token names the dialog class for EngineProperties; the token finds the
    // dialog through it.
    ra::setString(*m, ra::Hive::LocalMachine, std::string(speech::kVoiceTokensKey) + "\\StubVoice\\UI\\EngineProperties",
                  "CLSID", com::guidToString(uiClass));
    auto token = speech::openToken(*m, voiceId);
    ASSERT_TRUE(token);

    BOOL supported = FALSE;
    ASSERT_EQ(token->IsUISupported(SPDUI_EngineProperties, nullptr, 0, nullptr, &supported), S_OK);
    EXPECT_TRUE(supported);
    // No UI key exists for AudioProperties, so the token reports it unsupported.
    ASSERT_EQ(token->IsUISupported(u"AudioProperties", nullptr, 0, nullptr, &supported), S_OK);
    EXPECT_FALSE(supported);

    EXPECT_EQ(token->DisplayUI(0, u"Voice", SPDUI_EngineProperties, nullptr, 0, nullptr), S_OK);
    // Displaying an unregistered kind fails with SPERR_NOT_FOUND and reaches no dialog, so only
    // one display is recorded.
    EXPECT_EQ(token->DisplayUI(0, u"Voice", u"AudioProperties", nullptr, 0, nullptr), SPERR_NOT_FOUND);
    EXPECT_EQ(shown, (std::vector<std::string>{"Voice " + voiceId}));
}
