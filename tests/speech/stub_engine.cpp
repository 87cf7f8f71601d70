/*
 * Serves a test speech engine as an in-process COM class. The exported entry points hand out a
 * class factory and register or unregister the class; each engine the factory creates is tied to
 * the machine that is current at that moment. A host must bind a voice token through
 * SetObjectToken once before speaking, and that token's values decide whether binding fails and
 * which output rate GetOutputFormat reports. Speak walks the fragment list and turns each fragment
 * into site events and synthetic samples, counting the bytes written so that every event carries
 * its place in the audio stream.
 */
#include "StubEngine.h"

#include "platform/com/InprocServer.h"
#include "platform/speech/SpeechThread.h"
#include "platform/system/CodePage.h"
#include "platform/system/Machine.h"
#include "tests/support/TestMachine.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>


using namespace win;

namespace {

// Only presence matters for the flag values; an absent value yields an empty string with found
// false, and v stays null, so freeing it is a no-op.
std::string readValue(ISpObjectToken* token, const char16_t* name, bool* found) {
    LPWSTR v = nullptr;
    *found = SUCCEEDED(token->GetStringValue(name, &v));
    std::string s = *found ? sys::fromUtf16(v) : "";
    CoTaskMemFree(v);
    return s;
}

class StubEngine final : public ISpTTSEngine, public ISpObjectWithToken, public com::RefCount {
public:
    explicit StubEngine(sys::Machine* m) : machine_(m) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISpTTSEngine) *ppv = static_cast<ISpTTSEngine*>(this);
        else if (riid == IID_ISpObjectWithToken) *ppv = static_cast<ISpObjectWithToken*>(this);
        else return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

    HRESULT SetObjectToken(ISpObjectToken* token) override {
        if (!token) return E_INVALIDARG;
        // A second bind is refused, so the token and rate stay those of the first successful bind.
        if (token_) return SPERR_ALREADY_INITIALIZED;
        bool found = false;
        readValue(token, u"Damaged", &found);
        if (found) return E_INVALIDARG;
        readValue(token, u"DamagedOnceAsleep", &found);
        if (found) {
            testing_support::waitOutside([&] { return machine_ && machine_->asleep(); });
            return E_INVALIDARG;
        }
        readValue(token, u"BindOnWorker", &found);
        // With no machine attached the thread check is skipped and binding proceeds.
        if (found && machine_ && !speech::onSpeechThread(*machine_)) return E_ACCESSDENIED;
        const std::string rate = readValue(token, u"SampleRate", &found);
        // Without a SampleRate value the rate stays at 16000.
        if (found) rate_ = static_cast<DWORD>(std::stoul(rate));
        // The token is kept only after every check has passed, so a failed bind leaves the engine
        // unbound and it may be bound again.
        token_ = com::ComPtr<ISpObjectToken>::share(token);
        return S_OK;
    }
    HRESULT GetObjectToken(ISpObjectToken** out) override {
        if (!out) return E_POINTER;
        *out = com::ComPtr<ISpObjectToken>(token_).detach();
        // While no token is bound this hands back a null pointer with S_FALSE.
        return *out ? S_OK : S_FALSE;
    }

    HRESULT GetOutputFormat(const GUID*, const WAVEFORMATEX*, GUID* fmtId, WAVEFORMATEX** out) override {
        if (!fmtId || !out) return E_POINTER;
        auto* f = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
        *f = {WAVE_FORMAT_PCM, 1, rate_, rate_ * 2, 2, 16, 0};
        *fmtId = SPDFID_WaveFormatEx;
        *out = f;
        return S_OK;
    }

    HRESULT Speak(DWORD, REFGUID fmt, const WAVEFORMATEX* wfx, const SPVTEXTFRAG* frag, ISpTTSEngineSite* site) override {
        if (!site || fmt != SPDFID_WaveFormatEx || !wfx) return E_INVALIDARG;
        site_ = site;
        // Resetting the count makes each Speak call's event offsets start from the beginning of
        // its own output.
        bytes_ = 0;
        for (; frag; frag = frag->pNext) {
            // Abort is checked between fragments and still ends the call with S_OK.
            if (aborted()) return S_OK;
            HRESULT hr = S_OK;
            switch (frag->State.eAction) {
            case SPVA_Speak: hr = speakText(*frag); break;
            case SPVA_Silence: {
                // 250 ms at 32000 bytes per second gives 250 * 32000 / 1000 = 8000 zero bytes.
                std::vector<uint8_t> zeros(static_cast<size_t>(frag->State.SilenceMSecs) * wfx->nAvgBytesPerSec / 1000);
                hr = write(zeros.data(), zeros.size());
                break;
            }
            case SPVA_Bookmark: {
                std::u16string name(frag->pTextStart, frag->ulTextLen);
                // The name buffer lives until this case ends, so the string pointer stays valid
                // for the AddEvents call.
                hr = event(SPEI_TTS_BOOKMARK, SPET_LPARAM_IS_STRING, 0, reinterpret_cast<intptr_t>(name.c_str()));
                break;
            }
            default: hr = event(SPEI_TTS_PRIVATE, SPET_LPARAM_IS_UNDEFINED, frag->State.eAction, 0); break;
            }
            // The first failing fragment stops the walk, and its result is returned.
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

private:
    // The helpers use site_, so they are valid only while a Speak call is running.
    bool aborted() { return site_->GetActions() & SPVES_ABORT; }

    HRESULT event(int id, int type, uintptr_t w, intptr_t l) {
        // Every event is stamped with the bytes written so far, so a word boundary lands just
        // before its character's samples.
        SPEVENT e{static_cast<WORD>(id), static_cast<WORD>(type), 0, bytes_, w, l};
        return site_->AddEvents(&e, 1);
    }

    HRESULT write(const void* p, size_t n) {
        ULONG written = 0;
        HRESULT hr = site_->Write(p, static_cast<ULONG>(n), &written);
        // The offset grows by what the site reports as written, not by the size that was
        // requested.
        bytes_ += written;
        return hr;
    }

    HRESULT speakText(const SPVTEXTFRAG& f) {
        const std::u16string text(f.pTextStart, f.ulTextLen);
        if (text == u"hold") {
            // Held until the test aborts or skips it; the bound only ends a test that never does.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing_support::kOutsideWaitMs);
            while (std::chrono::steady_clock::now() < end) {
                const DWORD a = site_->GetActions();
                if (a & SPVES_ABORT) return S_OK;
                if (a & SPVES_SKIP) {
                    SPVSKIPTYPE type;
                    LONG n = 0;
                    site_->GetSkipInfo(&type, &n);
                    // The skip is completed with the full count requested, so the whole skip is
                    // reported as done.
                    site_->CompleteSkip(n);
                    return S_OK;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Once the bound runs out the text counts as spoken, without writing any bytes.
            return S_OK;
        }
        if (text == u"notice") {
            const int answer = speech::speechThreadMessageBox(*machine_, "引擎提示", "提示", 1 /* MB_OKCANCEL */);
            // The box's answer goes into wParam offset by 500.
            return event(SPEI_TTS_PRIVATE, SPET_LPARAM_IS_UNDEFINED, 500 + static_cast<uintptr_t>(answer), 0);
        }
        for (ULONG i = 0; i < f.ulTextLen; ++i) {
            const DWORD a = site_->GetActions();
            if (a & SPVES_ABORT) return S_OK;
            // Rate and volume are polled before each character, so a change is reported mid-text;
            // the results of these events are not checked.
            if (a & SPVES_RATE) {
                LONG r = 0;
                site_->GetRate(&r);
                event(SPEI_TTS_PRIVATE, SPET_LPARAM_IS_UNDEFINED, static_cast<uintptr_t>(100 + r), 0);
            }
            if (a & SPVES_VOLUME) {
                USHORT v = 0;
                site_->GetVolume(&v);
                event(SPEI_TTS_PRIVATE, SPET_LPARAM_IS_UNDEFINED, 1000u + v, 0);
            }
            const char16_t c = f.pTextStart[i];
            // Only the space character is skipped; any other character, including tabs, gets a
            // boundary event and samples.
            if (c == ' ') continue;
            HRESULT hr = event(SPEI_WORD_BOUNDARY, SPET_LPARAM_IS_UNDEFINED, 1, f.ulTextSrcOffset + i);
            if (FAILED(hr)) return hr;
            // 'A' (0x41) gives 20 bytes of 0x41; a character above 0xFF keeps only its low byte.
            std::vector<uint8_t> pcm(kBytesPerChar, static_cast<uint8_t>(c & 0xFF));
            hr = write(pcm.data(), pcm.size());
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }

    sys::Machine* machine_;
    com::ComPtr<ISpObjectToken> token_;
    DWORD rate_ = 16000;
    ISpTTSEngineSite* site_ = nullptr;
    ULONGLONG bytes_ = 0;
};

com::StaticClassFactory g_factory([](const GUID& iid, void** ppv) {
    // PlatformAttach must run first, or the engine gets no machine.
    return com::handOut(static_cast<ISpTTSEngine*>(new StubEngine(sys::Machine::currentOrNull())), iid, ppv);
});

com::ClassRegistration registration() {
    com::ClassRegistration r;
    r.clsid = CLSID_StubEngine;
    r.description = "Stub speech engine";
    r.progId = "SpeechTest.StubEngine.1";
    // The path comes from this function's own address, so the registration names the module that
    // contains this code.
    r.libraryPath = com::modulePath(reinterpret_cast<const void*>(&registration));
    return r;
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) void PlatformAttach(sys::Machine* machine) { sys::Machine::setCurrent(machine); }
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** ppv) {
    return g_factory.classObject({CLSID_StubEngine}, clsid, iid, ppv);
}
// Always refuses to unload.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return com::registerInprocClass(registration()); }
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return com::unregisterInprocClass(registration()); }
}
