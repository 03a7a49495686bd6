// The page round trip on a 20,000-staff event through the real program: the window, the web view
// and a measuring page. Beside each page figure stands the native work of the same action, so the
// bridge's own share can be read off one run:
// - NativeSetAttendance: the workspace's "setAttendance" and the reply script, in this process;
// - PageRoundTrip: the page's postMessage of the same action until its receive() runs;
// - NativeState: the state text of a push;
// - StatePush: publishCurrentState() until the page's updateState() runs;
// - ScriptShape/<n>: one state delivered by a hand-made script of shape n (see shapeNames), so
//   the evaluated forms can be compared.
// The page rows carry the web process's resident memory after their 50 actions (the first row's
// is that after the program's first 50 actions) and its processor time per action, which other
// work on a shared machine does not inflate the way it does the wall-clock times.
//
// Needs a display: bash tests/support/with-display taskset -c 6,7 build/plain/bench/page_bridge_bench
//   --benchmark_repetitions=3 (the first repetition of the first row holds the first 50 actions)

#include "app/app_delegate.h"
#include "app/web_bridge.h"
#include "base/files.h"
#include "base/glib_executor.h"
#include "large_event.h"
#include "support/environment.h"
#include "support/glib_loop.h"
#include "support/in_memory_credential_vault.h"
#include "support/task_probe.h"
#include "workspace/workspace_fixture.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <gtk/gtk.h>
#include <map>
#include <stdexcept>
#include <webkit2/webkit2.h>

using namespace tavero;
using bench::largeEventData;
using bench::ownerIdentity;
using bench::signIn;

namespace {

// Reports each reply and state to the "bench" handler with the page's own time of arrival.
const char* const measuringPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>measuring page</title>
<script>
window.sentAt = {};
window.Tavero = {
  receive: function (reply) {
    var now = performance.now();
    window.lastReply = reply;
    var sent = window.sentAt[reply.id];
    delete window.sentAt[reply.id];
    window.webkit.messageHandlers.bench.postMessage({ kind: "reply", id: reply.id, ok: reply.ok === true,
      elapsed: sent === undefined ? -1 : now - sent, at: performance.timeOrigin + now, people: reply.ok ? window.people(reply.data) : -1 });
  },
  updateState: function (state) {
    var at = performance.timeOrigin + performance.now();
    window.lastState = state;
    window.webkit.messageHandlers.bench.postMessage({ kind: "state", at: at, people: window.people(state) });
  }
};
window.people = function (state) { return state.event && state.event.people ? state.event.people.length : -2; };
window.send = function (id, body) {
  body.id = id;
  window.sentAt[id] = performance.now();
  window.webkit.messageHandlers.app.postMessage(body);
};
// For the shape comparison: the two kinds of argument a delivery helper can take.
window.shapeHelper = {
  value: function (state) { window.Tavero && window.Tavero.updateState && window.Tavero.updateState(state); },
  text: function (text) { window.Tavero && window.Tavero.updateState && window.Tavero.updateState(JSON.parse(text)); }
};
</script></head><body></body></html>
)";

const std::string accountsPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>URL</key><string>https://accounts.example.com</string>
<key>PublicKey</key><string>sb_publishable_abcdefghi</string>
</dict></plist>
)";

struct WebProcessMemory {
    double residentMB = 0;
    double peakMB = 0;
    // User and system time, which other work on a shared machine does not add to.
    double cpuSeconds = 0;
};

// The web processes are this program's descendants (the sandbox puts launchers between).
WebProcessMemory webProcessMemory()
{
    std::map<int, int> parents;
    std::map<int, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line;
        int pid = std::stoi(name);
        while (std::getline(status, line)) {
            if (line.starts_with("Name:"))
                names[pid] = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.starts_with("PPid:"))
                parents[pid] = std::stoi(line.substr(5));
        }
    }
    WebProcessMemory memory;
    for (const auto& [pid, name] : names) {
        if (!name.starts_with("WebKitWebProces"))
            continue;
        bool ours = false;
        for (int ancestor = parents[pid]; ancestor > 1 && !ours; ancestor = parents[ancestor])
            ours = ancestor == getpid();
        if (!ours)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string statLine;
        std::getline(stat, statLine);
        // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
        std::istringstream fields(statLine.substr(statLine.rfind(')') + 2));
        std::vector<std::string> values { std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>() };
        if (values.size() > 12)
            memory.cpuSeconds += (std::stod(values[11]) + std::stod(values[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:"))
                memory.residentMB += std::stod(line.substr(6)) / 1024;
            else if (line.starts_with("VmHWM:"))
                memory.peakMB += std::stod(line.substr(6)) / 1024;
        }
    }
    return memory;
}

// The program over the large event, signed in as its owner, showing the measuring page.
class Program {
public:
    Program()
    {
        std::filesystem::path resources = m_folder.path() / "share" / "tavero";
        std::filesystem::create_directories(resources / "web");
        test::writeTestFile(resources / "web" / "index.html", measuringPage);
        test::writeTestFile(resources / "OnlineAccounts.plist", accountsPlist);
        std::filesystem::path companyFolder = dataDirectory() / "Companies" / ownerIdentity().companyID;
        createDirectories(companyFolder, 0700);
        atomicWrite(companyFolder / "Tavero-data.json", encodeStoreDataFile(largeEventData()), 0600);

        AppDelegate::Options options;
        options.resourceRoot = resources;
        options.applicationID = "app.tavero.Tavero.Bench";
        options.executor = &m_executor;
        options.environment = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "TAVERO_DATA_DIR")
                return dataDirectory().string();
            return std::nullopt;
        };
        options.userDataFolder = [this] { return m_folder.path() / "user-data"; };
        options.userDefaultsFile = m_folder.path() / "defaults.ini";
        options.applicationIsActive = [] { return false; };
        options.openURI = [](const std::string&) {};
        options.makeAccountsService = [](const TaveroOnlineConfiguration&, std::shared_ptr<TaveroCredentialVault>) -> std::shared_ptr<TaveroAccountsService> {
            return std::make_shared<test::FakeAccountsService>();
        };
        options.makeVault = [](std::string_view service) -> std::shared_ptr<TaveroCredentialVault> {
            return std::make_shared<test::InMemoryCredentialVault>(std::string(service));
        };
        options.makeOfflineAuthentication = [](Executor&, TaveroPasswordPrompt&) -> std::shared_ptr<TaveroOfflineAuthentication> {
            return std::make_shared<test::FakeOfflineAuthentication>();
        };
        m_delegate = std::make_unique<AppDelegate>(std::move(options));
        GError* error = nullptr;
        if (!g_application_register(G_APPLICATION(m_delegate->application()), nullptr, &error))
            throw std::runtime_error(std::string("The application did not register: ") + (error ? error->message : ""));
        g_application_activate(G_APPLICATION(m_delegate->application()));
        if (!m_delegate->workspace() || !m_delegate->webView())
            throw std::runtime_error("The program did not start: " + m_delegate->startupError().value_or(""));

        WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_delegate->webView());
        webkit_user_content_manager_register_script_message_handler(content, "bench");
        g_signal_connect(content, "script-message-received::bench", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
            char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
            static_cast<Program*>(self)->m_reports.push_back(Json::parse(json));
            g_free(json);
        }), this);
        // After the program's own handler: when the program has taken a page message.
        g_signal_connect_after(content, "script-message-received::app", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
            static_cast<Program*>(self)->m_messageTakenAt = g_get_real_time() / 1000.0;
        }), this);
        iterate([&] { return !webkit_web_view_is_loading(m_delegate->webView()) && webkit_web_view_get_uri(m_delegate->webView()); });
        OnlineWorkspaceTesting::openStore(*m_delegate->workspace(), ownerIdentity(), test::confirmedUser(), test::accountJson(), systemClock());
        // The first change after opening is made before any timing.
        nativeSignIn();
    }

    ~Program()
    {
        GObject* application = G_OBJECT(g_object_ref(m_delegate->application()));
        g_signal_emit_by_name(application, "shutdown");
        m_delegate.reset();
        test::iterateUntil(g_main_context_default(), [&] { return application->ref_count == 1; }, std::chrono::seconds(5));
        g_object_unref(application);
    }

    std::filesystem::path dataDirectory() const { return m_folder.path() / "data"; }
    AppDelegate& delegate() { return *m_delegate; }
    WebKitWebView* webView() { return m_delegate->webView(); }

    void iterate(const std::function<bool()>& done)
    {
        if (!test::iterateUntil(g_main_context_default(), done, std::chrono::seconds(60)))
            throw std::runtime_error("The page did not answer in time.");
    }

    // The next staff member not yet signed in.
    int nextPerson()
    {
        if (m_next == bench::staffCount)
            throw std::runtime_error("Every member of the event is signed in.");
        return m_next++;
    }

    // The native half of a round trip: the action and the reply's script.
    std::size_t nativeSignIn()
    {
        test::TaskProbe<JsonTextObject> probe(m_executor, m_delegate->workspace()->handle("setAttendance", signIn(nextPerson())));
        iterate([&] { return probe.finished(); });
        if (!probe.succeeded())
            throw std::runtime_error("The workspace refused the sign-in.");
        return replyScript(pageReply(Json(m_next), probe.value(), std::nullopt, std::nullopt)).size();
    }

    // Waits for the page's next report of a kind and takes it.
    Json takeReport(const std::string& kind)
    {
        Json found;
        iterate([&] {
            if (!found.is_null())
                return true;
            for (auto report = m_reports.begin(); report != m_reports.end(); ++report) {
                if ((*report)["kind"] == kind) {
                    found = *report;
                    m_reports.erase(report);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    void evaluate(const std::string& script, bool* done)
    {
        webkit_web_view_evaluate_javascript(webView(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            done ? finished : nullptr, done);
    }

    static void finished(GObject* view, GAsyncResult* result, gpointer done)
    {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value)
            g_object_unref(value);
        if (error) {
            fprintf(stderr, "script failed: %s\n", error->message);
            g_error_free(error);
        }
        *static_cast<bool*>(done) = true;
    }

private:
    test::TemporaryDirectory m_folder;
    GlibExecutor m_executor;
    std::unique_ptr<AppDelegate> m_delegate;
    std::vector<Json> m_reports;
    int m_next = 0;

public:
    // Wall-clock milliseconds.
    double m_messageTakenAt = 0;
};

std::unique_ptr<Program> program;

// The web process's memory at the end, and its processor time per action since the start.
void recordMemory(benchmark::State& state, const WebProcessMemory& start)
{
    WebProcessMemory memory = webProcessMemory();
    state.counters["webRSS_MB"] = memory.residentMB;
    state.counters["webPeak_MB"] = memory.peakMB;
    if (state.iterations() > 0)
        state.counters["webCPU_ms"] = (memory.cpuSeconds - start.cpuSeconds) * 1000 / static_cast<double>(state.iterations());
}

// Each action's own time, so one run shows the spread of single actions and not only their mean.
class Spread {
public:
    void add(benchmark::State& state, double seconds)
    {
        state.SetIterationTime(seconds);
        m_milliseconds.push_back(seconds * 1000);
    }

    void report(benchmark::State& state)
    {
        if (m_milliseconds.empty())
            return;
        std::sort(m_milliseconds.begin(), m_milliseconds.end());
        state.counters["min_ms"] = m_milliseconds.front();
        state.counters["median_ms"] = m_milliseconds[m_milliseconds.size() / 2];
        state.counters["max_ms"] = m_milliseconds.back();
    }

private:
    std::vector<double> m_milliseconds;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void NativeSetAttendance(benchmark::State& state)
{
    Spread spread;
    std::size_t scriptBytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        scriptBytes = program->nativeSignIn();
        spread.add(state, secondsSince(start));
    }
    spread.report(state);
    state.counters["replyMB"] = scriptBytes / 1e6;
}

// Actions spaced as taps are: the untimed pause lets the page finish with the previous state (its
// garbage collection) as it would between two taps. A pause of 0 measures a flood of actions.
void pauseBetweenActions(benchmark::State& state)
{
    if (state.range(0) == 0)
        return;
    state.PauseTiming();
    bool over = false;
    g_timeout_add(static_cast<guint>(state.range(0)), [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &over);
    program->iterate([&] { return over; });
    state.ResumeTiming();
}

void PageRoundTrip(benchmark::State& state)
{
    Spread spread;
    const WebProcessMemory startMemory = webProcessMemory();
    std::vector<double> toProgram, toPage;
    for (auto _ : state) {
        pauseBetweenActions(state);
        int person = program->nextPerson();
        std::string body = "{action: 'setAttendance', payload: " + signIn(person).dump() + "}";
        program->evaluate("send(" + std::to_string(person) + ", " + body + "); true", nullptr);
        Json report = program->takeReport("reply");
        if (report["id"] != person || report["ok"] != true || report["people"] != bench::staffCount) {
            state.SkipWithError(("unexpected reply " + report.dump()).c_str());
            break;
        }
        spread.add(state, report["elapsed"].get<double>() / 1000);
        double arrived = report["at"].get<double>();
        toProgram.push_back(program->m_messageTakenAt - (arrived - report["elapsed"].get<double>()));
        toPage.push_back(arrived - program->m_messageTakenAt);
    }
    // The two halves: postMessage until the program takes the message, and from there (the native
    // work included) until receive().
    std::sort(toProgram.begin(), toProgram.end());
    std::sort(toPage.begin(), toPage.end());
    if (!toPage.empty()) {
        state.counters["toProgram_median_ms"] = toProgram[toProgram.size() / 2];
        state.counters["toPage_median_ms"] = toPage[toPage.size() / 2];
    }
    spread.report(state);
    recordMemory(state, startMemory);
}

void NativeState(benchmark::State& state)
{
    Spread spread;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(program->delegate().workspace()->currentState().text());
        spread.add(state, secondsSince(start));
    }
    spread.report(state);
}

void StatePush(benchmark::State& state)
{
    Spread spread;
    const WebProcessMemory startMemory = webProcessMemory();
    for (auto _ : state) {
        pauseBetweenActions(state);
        // A state of its own each time, as after a change: the engine keeps the compiled form of a
        // script it has seen.
        state.PauseTiming();
        program->nativeSignIn();
        state.ResumeTiming();
        // Wall clocks, the one clock this process and the page share.
        double start = g_get_real_time() / 1000.0;
        program->delegate().publishCurrentState();
        Json report = program->takeReport("state");
        if (report["people"] != bench::staffCount) {
            state.SkipWithError(("unexpected state " + report.dump()).c_str());
            break;
        }
        spread.add(state, (report["at"].get<double>() - start) / 1000);
    }
    spread.report(state);
    recordMemory(state, startMemory);
}

// The forms a delivery of one state can take.
const char* const shapeNames[] = {
    "0 guarded call with a JSON literal",
    "1 unguarded call with a JSON literal",
    "2 helper call with a JSON literal",
    "3 helper call with the JSON in a double-quoted string, JSON.parse",
    "4 helper call with the JSON in a single-quoted string, JSON.parse",
    "5 guarded call with JSON.parse of a single-quoted string",
    "6 assignment of a JSON literal, then a guarded call",
    "7 assignment of a single-quoted string, then a guarded call with JSON.parse",
    "8 helper called as a function with the JSON as a string argument (no script text), JSON.parse",
};

std::string scriptString(const std::string& json, char quote)
{
    std::string text(1, quote);
    for (char c : json) {
        if (c == quote || c == '\\')
            text += '\\';
        text += c;
    }
    return text + quote;
}

void ScriptShape(benchmark::State& state)
{
    const std::string state0 = program->delegate().workspace()->currentState().text();
    const std::string guard = "window.Tavero && window.Tavero.updateState && window.Tavero.updateState(";
    state.SetLabel(shapeNames[state.range(0)]);
    Spread spread;
    const WebProcessMemory startMemory = webProcessMemory();
    int run = 0;
    for (auto _ : state) {
        // A text of its own each time, as each real state is: the engine keeps the compiled form
        // of a script it has seen.
        state.PauseTiming();
        const std::string json = "{\"shapeRun\":" + std::to_string(++run) + "," + state0.substr(1);
        const std::string single = scriptString(json, '\'');
        std::vector<std::string> scripts;
        switch (state.range(0)) {
        case 0: scripts = { guard + json + ");" }; break;
        case 1: scripts = { "window.Tavero.updateState(" + json + ");" }; break;
        case 2: scripts = { "shapeHelper.value(" + json + ");" }; break;
        case 3: scripts = { "shapeHelper.text(" + scriptString(json, '"') + ");" }; break;
        case 4: scripts = { "shapeHelper.text(" + single + ");" }; break;
        case 5: scripts = { guard + "JSON.parse(" + single + "));" }; break;
        case 6: scripts = { "window.shapeValue = " + json + ";", guard + "window.shapeValue); window.shapeValue = undefined;" }; break;
        case 7: scripts = { "window.shapeText = " + single + ";", guard + "JSON.parse(window.shapeText)); window.shapeText = undefined;" }; break;
        }
        state.ResumeTiming();
        double start = g_get_real_time() / 1000.0;
        if (state.range(0) == 8) {
            GVariantBuilder arguments;
            g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(json.c_str()));
            static const char body[] = "shapeHelper.text(text);";
            webkit_web_view_call_async_javascript_function(program->webView(), body, -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        for (const std::string& script : scripts)
            program->evaluate(script, nullptr);
        Json report = program->takeReport("state");
        if (report["people"] != bench::staffCount) {
            state.SkipWithError(("unexpected state " + report.dump()).c_str());
            break;
        }
        spread.add(state, (report["at"].get<double>() - start) / 1000);
    }
    spread.report(state);
    recordMemory(state, startMemory);
}

double minimum(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double maximum(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

void configure(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
}

// The first row's memory is the web process's after 50 actions.
BENCHMARK(PageRoundTrip)->ArgName("pause_ms")->Arg(200)->Arg(0)->Apply(configure);
BENCHMARK(NativeSetAttendance)->Apply(configure);
BENCHMARK(StatePush)->ArgName("pause_ms")->Arg(200)->Arg(0)->Apply(configure);
BENCHMARK(NativeState)->Apply(configure);
BENCHMARK(ScriptShape)->DenseRange(0, 8)->Apply(configure)->Iterations(20);

}

int main(int argc, char** argv)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int status = 0;
    try {
        program = std::make_unique<Program>();
        WebProcessMemory memory = webProcessMemory();
        fprintf(stderr, "web process after loading the page: %.0f MB resident\n", memory.residentMB);
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& error) {
        fprintf(stderr, "%s\n", error.what());
        status = 1;
    }
    program.reset();
    benchmark::Shutdown();
    return status;
}
