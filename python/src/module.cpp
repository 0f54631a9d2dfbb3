// tavolin._core: the compiled part of the Python package, over the library's public interface.
// Models, stellar data and runs as Python objects; the history of a run as numpy arrays over the
// run's own storage (32-bit values exactly as the run stored them, kept alive by the result),
// those of the elements a run followed among them; results that pickle whole;
// every Error of the library as the Python exception tavolin.Error with the program's text. The
// interpreter lock is released while a model is read and while a run goes on, so that runs in
// Python threads use every core.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tavolin/tavolin.hpp"

namespace py = pybind11;

namespace {

// Text of the library as a Python str. The library passes bytes through as it read them (a title
// line of a model file, say); undecodable bytes become surrogates, so that encoding the str with
// "surrogateescape" gives the program's bytes back.
py::str text(std::string_view s) {
  PyObject* o =
      PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogateescape");
  if (o == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(o);
}

// Raises tavolin.Error for an Error of the library. `output` is what had been written on the
// console before it (the echo of a model, the progress of a run), so that output + console is
// what the program shows on standard output.
[[noreturn]] void raise_error(const tavolin::Error& e, std::string_view output) {
  py::object cls = py::module_::import("tavolin._errors").attr("Error");
  py::object err = cls(text(e.what()), py::arg("console") = text(e.console()),
                       py::arg("stderr") = text(e.error_stream()), py::arg("status") = e.status(),
                       py::arg("output") = text(output));
  PyErr_SetObject(cls.ptr(), err.ptr());
  throw py::error_already_set();
}

[[noreturn]] void raise_failure(const std::string& message) {
  raise_error(tavolin::Error::failure(message), "");
}

// ---- the interpreter lock -------------------------------------------------------------------

// Whether the interpreter is shutting down. A thread other than the main one that asks for the
// interpreter lock then is ended by the interpreter (pthread_exit, which unwinds its stack).
bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

// Calls work() without the interpreter lock and takes the lock back after it, in the ordinary
// flow and not in a destructor: a daemon thread that takes it back while the interpreter shuts
// down is ended by an unwinding of its stack, which must not start inside a destructor (that
// ends the process) and must pass every frame on its way out.
template <typename Work>
void without_lock(Work&& work) {
  PyThreadState* state = PyEval_SaveThread();
  try {
    work();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    PyEval_RestoreThread(state);
    throw;
  }
  PyEval_RestoreThread(state);
}

// ---- models ---------------------------------------------------------------------------------

struct ModelHandle {
  tavolin::Model model;
  std::string echo;  // the lines the program echoes while it reads the model
};

using Overrides = std::vector<std::string>;

template <typename Make>
std::shared_ptr<ModelHandle> make_model(Make make) {
  std::ostringstream echo;
  std::optional<tavolin::Error> error;
  std::shared_ptr<ModelHandle> handle;
  without_lock([&] {
    try {
      tavolin::Model model = make(echo);
      handle = std::make_shared<ModelHandle>(ModelHandle{std::move(model), echo.str()});
    } catch (const tavolin::Error& e) {
      error = e;
    }
  });
  if (error) raise_error(*error, echo.str());
  return handle;
}

// A time of the grid as the library's messages show it: the shortest text of its 32-bit value.
std::string grid_time_text(double t) {
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<float>(t)).ptr;
  return std::string(buf, end);
}

// Calls work() under the interpreter lock, taken and given back by hand: a daemon thread that
// waits for the lock while the interpreter shuts down is ended by an unwinding of its stack, and
// then neither gives the lock back nor runs a destructor that touches the interpreter (the
// thread's state is gone). work() holds no Python object in a variable with a destructor for
// that reason, but for an error it has met.
template <typename Work>
void with_lock(Work&& work) {
  const PyGILState_STATE state = PyGILState_Ensure();
  try {
    work();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    PyGILState_Release(state);
    throw;
  }
  PyGILState_Release(state);
}

// A Python function of the time in Gyr as a history: sampled when a run starts, under the
// interpreter lock, which the run holds only then. The function object is released under the
// lock too, whichever thread lets the last copy of the model go. `origin` ("m.tvl: infall =
// <function>") begins the message of a call that raises or gives no number; the exception is
// named by its type and text, without its traceback. An interrupt (KeyboardInterrupt,
// SystemExit) stops the run and is raised as itself.
tavolin::Series python_series(const std::string& origin, py::object f) {
  std::shared_ptr<py::object> function(new py::object(std::move(f)), [](py::object* o) {
    // A thread that let the model go while the interpreter shuts down may not take the lock
    // (see finalizing()): the function is left to the interpreter's end.
    if (finalizing()) {
      o->release();
      delete o;
      return;
    }
    py::gil_scoped_acquire locked;
    delete o;
  });
  return tavolin::Series::sampler([function, origin](std::span<const double> t,
                                                     std::span<double> v) {
    with_lock([&] {
      for (std::size_t k = 0; k < t.size(); ++k) {
        PyObject* time = PyFloat_FromDouble(t[k]);
        if (time == nullptr) throw py::error_already_set();
        PyObject* value = PyObject_CallOneArg(function->ptr(), time);
        Py_DECREF(time);
        const bool gave_number =
            value != nullptr && !PyUnicode_Check(value) && !PyBytes_Check(value) &&
            (PyFloat_Check(value) || PyLong_Check(value) || PyNumber_Check(value));
        v[k] = gave_number ? PyFloat_AsDouble(value) : 0.0;
        Py_XDECREF(value);
        if (value != nullptr && (!gave_number || PyErr_Occurred() != nullptr)) {
          PyErr_Clear();
          throw tavolin::Error::failure(origin + ": at t = " + grid_time_text(t[k]) +
                                        " Gyr it gave no number");
        }
        if (value == nullptr) {
          py::error_already_set e;
          if (!e.matches(PyExc_Exception)) throw std::move(e);
          const std::string kind = py::str(e.type().attr("__name__"));
          const std::string why = py::str(e.value());
          throw tavolin::Error::failure(origin + ": at t = " + grid_time_text(t[k]) +
                                        " Gyr it raised " + kind + (why.empty() ? "" : ": " + why));
        }
      }
    });
  });
}

// Keys given as histories: a list of (key, history) pairs, each history a callable of the time
// in Gyr or a pair (times, values) of sequences of numbers. `file_name` begins the message of a
// function that fails.
tavolin::Histories histories_of(const std::string& file_name, const py::list& histories) {
  tavolin::Histories given;
  for (const py::handle item : histories) {
    const auto pair = item.cast<py::tuple>();
    const auto key = pair[0].cast<std::string>();
    const py::object history = pair[1];
    if (PyCallable_Check(history.ptr()) != 0) {
      given.emplace_back(key, python_series(file_name + ": " + key + " = <function>", history));
    } else {
      const auto table = history.cast<py::tuple>();
      given.emplace_back(key, tavolin::Series::table(table[0].cast<std::vector<double>>(),
                                                     table[1].cast<std::vector<double>>()));
    }
  }
  return given;
}

py::array_t<float> float_array(const std::vector<float>& v) {
  py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// ---- stellar data ---------------------------------------------------------------------------

struct DataHandle {
  std::shared_ptr<const tavolin::StellarData> data;
};

std::shared_ptr<DataHandle> load_data(const std::vector<std::string>& dirs) {
  std::optional<tavolin::Error> error;
  std::shared_ptr<const tavolin::StellarData> data;
  without_lock([&] {
    try {
      std::vector<std::filesystem::path> search(dirs.begin(), dirs.end());
      data = tavolin::StellarData::load(search);
    } catch (const tavolin::Error& e) {
      error = e;
    }
  });
  if (error) raise_error(*error, "");
  return std::make_shared<DataHandle>(DataHandle{std::move(data)});
}

// ---- runs -----------------------------------------------------------------------------------

// A flag that stops the runs it is given at their next grid step.
struct StopFlag {
  std::atomic<bool> set{false};
};

// A Python interrupt met while the run went on without the interpreter lock (a KeyboardInterrupt
// from a signal handler, or one that the console's write method let through): kept, and raised
// as itself once the run has stopped.
struct PythonError {
  std::optional<py::error_already_set> error;
  void keep(py::error_already_set& e) {
    if (!error) error.emplace(std::move(e));
  }
};

// The console of a run: kept whole, and passed on line by line to a Python object with a write
// method when one is given (under the interpreter lock, which the run does not hold otherwise).
// The target is borrowed from the call of run(), which keeps it alive: a Console that holds no
// reference of its own can be left on a thread that the interpreter ends at its shutdown without
// touching the interpreter. Once the interpreter shuts down the lines are kept, not passed on.
class Console final : public tavolin::Sink {
 public:
  Console(py::handle target, PythonError& python)
      : target_(target), forward_(!target_.is_none()), python_(python) {}
  void write(std::string_view lines) override {
    text_.append(lines);
    if (!forward_ || python_.error || finalizing()) return;
    with_lock([&] {
      PyObject* str = PyUnicode_DecodeUTF8(lines.data(), static_cast<Py_ssize_t>(lines.size()),
                                           "surrogateescape");
      PyObject* done =
          str == nullptr ? nullptr : PyObject_CallMethod(target_.ptr(), "write", "O", str);
      Py_XDECREF(str);
      if (done != nullptr) {
        Py_DECREF(done);
        return;
      }
      // An error of the console object is the run's failure; an interrupt (KeyboardInterrupt,
      // SystemExit) stops the run and is raised as itself once it has stopped.
      py::error_already_set e;
      if (e.matches(PyExc_Exception)) {
        const std::string what = e.what();
        throw tavolin::Error::failure("cannot write the console: " + what);
      }
      python_.keep(e);
      throw tavolin::Error::failure("the run was stopped");
    });
  }
  const std::string& text_so_far() const { return text_; }

 private:
  py::handle target_;
  bool forward_;
  PythonError& python_;
  std::string text_;
};

// Asked at every grid step: whether the run is to stop, because its StopFlag is set or, on the
// interpreter's main thread, because a signal handler raised (Ctrl-C). The signal handlers run
// under the interpreter lock, which a run takes for that at most every 20 ms.
class StopCheck {
 public:
  StopCheck(const StopFlag* flag, bool main_thread, PythonError& python)
      : flag_(flag), main_thread_(main_thread), python_(python) {}
  bool operator()() {
    if (flag_ != nullptr && flag_->set.load(std::memory_order_relaxed)) return true;
    if (!main_thread_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(20)) return false;
    last_ = now;
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) {
      py::error_already_set e;
      python_.keep(e);
      return true;
    }
    return false;
  }

 private:
  const StopFlag* flag_;
  bool main_thread_;
  PythonError& python_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool on_main_thread() {
  py::object threading = py::module_::import("threading");
  return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

struct ResultHandle {
  tavolin::Result result;
  std::string console;  // the progress records and warnings of the run
  double seconds = 0;   // wall-clock time of the run inside the library
};

std::shared_ptr<ResultHandle> run(const ModelHandle& model, const DataHandle& data, int threads,
                                  std::optional<std::string> results, py::handle console,
                                  const StopFlag* stop, std::vector<std::string> elements,
                                  std::optional<std::string> elements_file,
                                  std::vector<float> times, bool every_grid_time) {
  auto handle = std::make_shared<ResultHandle>();
  PythonError python;
  Console console_sink(console, python);
  StopCheck stop_check(stop, on_main_thread(), python);
  // The results file and, for a run that follows elements, its elements file, as the program
  // writes them (locked; never over the model file).
  // An elements file is written only by a run that follows elements.
  if (elements.empty() && model.model.elements().empty()) elements_file.reset();
  std::optional<tavolin::ResultFiles> files;
  if (results || elements_file) {
    files.emplace(results.value_or(""), elements_file.value_or(""));
    files->protect(model.model.file_name());
  }
  tavolin::RunOptions options;
  options.threads = threads;
  options.console = &console_sink;
  if (results) options.results = files->results();
  if (elements_file) options.elements_file = files->elements();
  options.elements = std::move(elements);
  options.times = std::move(times);
  options.every_grid_time = every_grid_time;
  options.stop = std::ref(stop_check);
  std::optional<tavolin::Error> error;
  without_lock([&] {
    try {
      const auto start = std::chrono::steady_clock::now();
      handle->result = tavolin::run(model.model, *data.data, options);
      handle->seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (files) files->close();
    } catch (const tavolin::Error& e) {
      error = e;
    }
  });
  if (python.error) {
    python.error->restore();
    throw py::error_already_set();
  }
  if (error) raise_error(*error, console_sink.text_so_far());
  handle->console = console_sink.text_so_far();
  return handle;
}

// A view of one history column over the result's storage, read-only: the stored values are
// what the results file is written from.
py::array view(py::object owner, const std::vector<float>& v) {
  py::array_t<float> a({static_cast<py::ssize_t>(v.size())}, {sizeof(float)}, v.data(), owner);
  a.attr("flags").attr("writeable") = false;
  return a;
}

const std::vector<float>& column(const tavolin::History& h, const std::string& name) {
  for (const tavolin::HistoryColumn& c : tavolin::history_columns) {
    if (name == c.name) return h.*c.values;
  }
  throw py::key_error(name);
}

const tavolin::Elements& followed(const ResultHandle& r) {
  if (r.result.elements.empty()) raise_failure("the run followed no elements");
  return r.result.elements;
}

// The element e of the elements a run followed, by its symbol.
std::size_t element_index(const ResultHandle& r, const std::string& symbol) {
  const auto& symbols = followed(r).symbols;
  for (std::size_t e = 0; e < symbols.size(); ++e) {
    if (symbols[e] == symbol) return e;
  }
  throw py::key_error(symbol);
}

// The type Ia supernovae as a dict: per_mass, t_min, the parameters of the shape by name and
// t_hubble.
template <class Number>
py::dict snia_delays(const std::string& shape, Number per_mass, Number t_min,
                     const std::vector<Number>& params, Number t_hubble) {
  py::dict d;
  d["per_mass"] = per_mass;
  d["t_min"] = t_min;
  for (const tavolin::SniaShapeInfo& s : tavolin::snia_shapes()) {
    if (s.name != shape) continue;
    for (std::size_t k = 0; k < s.parameters.size() && k < params.size(); ++k) {
      d[py::str(s.parameters[k])] = params[k];
    }
  }
  d["t_hubble"] = t_hubble;
  return d;
}

// The text of a results file (or an elements file) written whole beside the path and put in the
// earlier file's place: a write that fails leaves the earlier file as it was.
void write_text(const std::string& text, const std::string& path, const std::string& what) {
  std::optional<tavolin::Error> error;
  without_lock([&] {
    try {
      tavolin::write_whole_file(path, text, what);
    } catch (const tavolin::Error& e) {
      error = e;
    }
  });
  if (error) raise_error(*error, "");
}

void write_file(const std::string& text, const std::string& path, bool elements) {
  write_text(text, path, elements ? "elements file" : "results file");
}

std::string elements_text(const ResultHandle& r) {
  followed(r);
  std::ostringstream out;
  tavolin::write_elements(r.result, out);
  return out.str();
}

void write_results_file(const ResultHandle& r, const std::string& path) {
  std::ostringstream out;
  tavolin::write_results(r.result, out);
  write_file(out.str(), path, false);
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

std::span<const float> span_of(const FloatArray& a) {
  if (a.ndim() != 1) raise_failure("living stars: the arrays must be one-dimensional");
  return {a.data(), static_cast<std::size_t>(a.size())};
}

// ---- results as pickles ---------------------------------------------------------------------

std::vector<float> floats_of(const py::handle& o) {
  const auto a = py::cast<FloatArray>(o);
  if (a.ndim() != 1) {
    throw py::value_error("not the state of a tavolin result: an array of rank " +
                          std::to_string(a.ndim()));
  }
  return std::vector<float>(a.data(), a.data() + a.size());
}

py::tuple float_arrays(const std::vector<std::vector<float>>& v) {
  py::tuple t(v.size());
  for (std::size_t k = 0; k < v.size(); ++k) t[k] = float_array(v[k]);
  return t;
}

// The history columns of the positional states of earlier versions, in their order (the last,
// infall, missing from earlier ones, and mrem before it from the earliest).
constexpr std::string_view positional_columns[] = {"t",       "sfr",     "zeta",  "mgas",  "mgas_h",
                                                   "mgas_he", "mgas_z",  "mstar", "mtot",  "snr",
                                                   "sfr_an",  "outflow", "mrem",  "infall"};

// The type Ia values of a pickled result: per_mass, t_min, t_hubble, the shape's name and its
// parameters, then, for a tabulated distribution, its times and values.
py::tuple snia_state(const tavolin::Elements& el) {
  const py::tuple named = py::make_tuple(el.snia_per_mass, el.snia_t_min, el.snia_t_hubble,
                                         el.snia_shape, py::tuple(py::cast(el.snia_params)));
  if (el.snia_table_t.empty()) return named;
  return py::tuple(named +
                   py::make_tuple(float_array(el.snia_table_t), float_array(el.snia_table_dtd)));
}

// A result in its pickled form: every stored value as an array of its own type (numpy keeps the
// byte order with the values, so a pickle reads back to the same bits anywhere), the console and
// the seconds. Read back whole, a result gives the same history, files and text.
py::tuple result_state(const ResultHandle& self) {
  const tavolin::Result& r = self.result;
  py::dict history;  // by column name
  for (const tavolin::HistoryColumn& c : tavolin::history_columns) {
    history[py::str(std::string(c.name))] = float_array(r.history.*c.values);
  }
  py::array_t<std::int32_t> records(static_cast<py::ssize_t>(r.records.size()));
  std::copy(r.records.begin(), r.records.end(), records.mutable_data());
  const tavolin::Counters& c = r.counters;
  const py::tuple counters =
      py::make_tuple(c.mstar_points, c.snr_points, c.ejecta_points, c.ejecta_passes, c.quadratures,
                     c.unconverged, c.derivative_calls, c.ode_steps, c.returned_at_stage);
  const tavolin::Elements& el = r.elements;
  const py::tuple elements =
      py::make_tuple(el.symbols, float_arrays(el.x_h), float_arrays(el.mass), float_array(el.snii),
                     float_array(el.snia), snia_state(el));
  return py::make_tuple(history, records, r.m_up, r.imf_norm, counters, elements,
                        py::bytes(self.console), self.seconds, r.yields, r.snia_yields,
                        float_array(r.record_times));
}

// The result of a pickled state, refused unless its arrays fit together as a run's: a record
// beyond the history, say, would be read outside it by text().
std::shared_ptr<ResultHandle> result_of_state(const py::tuple& state) {
  const auto refuse = [](const std::string& why) {
    throw py::value_error("not the state of a tavolin result: " + why);
  };
  // The states of earlier versions lack the times of the records (10 items), the yield sets (8
  // items) and the exponential type Ia values (4 of them).
  if (state.size() != 8 && state.size() != 10 && state.size() != 11) {
    refuse(std::to_string(state.size()) + " items, not 11");
  }
  auto handle = std::make_shared<ResultHandle>();
  tavolin::Result& r = handle->result;
  // The history by column name; in the states of earlier versions a tuple in the order of
  // positional_columns. A column the state lacks (infall, mrem of the earliest) is unknown: NaN.
  std::vector<bool> given(std::size(tavolin::history_columns), false);
  const auto take = [&](std::string_view name, const py::handle& values) {
    for (std::size_t k = 0; k < given.size(); ++k) {
      if (tavolin::history_columns[k].name != name) continue;
      r.history.*tavolin::history_columns[k].values = floats_of(values);
      given[k] = true;
      return;
    }
    refuse("a history column " + std::string(name));
  };
  if (py::isinstance<py::dict>(state[0])) {
    for (const auto& [name, values] : state[0].cast<py::dict>()) {
      take(name.cast<std::string>(), values);
    }
  } else {
    const auto history = state[0].cast<py::tuple>();
    if (history.size() > std::size(positional_columns) ||
        history.size() + 2 < std::size(positional_columns)) {
      refuse("a history of " + std::to_string(history.size()) + " columns");
    }
    for (std::size_t k = 0; k < history.size(); ++k) take(positional_columns[k], history[k]);
  }
  if (!given[0]) refuse("a history without times");
  const std::size_t n = r.history.t.size();
  for (std::size_t k = 0; k < given.size(); ++k) {
    std::vector<float>& c = r.history.*tavolin::history_columns[k].values;
    if (!given[k]) c.assign(n, std::numeric_limits<float>::quiet_NaN());
    if (c.size() != n) refuse("history columns of unequal length");
  }
  const auto records =
      state[1].cast<py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>>();
  r.records.assign(records.data(), records.data() + records.size());
  for (const std::int32_t i : r.records) {
    if (i < 1 || static_cast<std::size_t>(i) > n) refuse("a record beyond the history");
  }
  r.m_up = state[2].cast<float>();
  r.imf_norm = state[3].cast<float>();
  const auto c = state[4].cast<py::tuple>();
  if (c.size() != 9) refuse("counters of " + std::to_string(c.size()) + " items");
  tavolin::Counters& counters = r.counters;
  std::uint64_t* fields[] = {&counters.mstar_points,     &counters.snr_points,
                             &counters.ejecta_points,    &counters.ejecta_passes,
                             &counters.quadratures,      &counters.unconverged,
                             &counters.derivative_calls, &counters.ode_steps};
  for (std::size_t k = 0; k < std::size(fields); ++k) *fields[k] = c[k].cast<std::uint64_t>();
  counters.returned_at_stage = c[8].cast<std::vector<std::uint64_t>>();
  const auto el = state[5].cast<py::tuple>();
  if (el.size() != 6) refuse("elements of " + std::to_string(el.size()) + " items");
  tavolin::Elements& e = r.elements;
  e.symbols = el[0].cast<std::vector<std::string>>();
  for (const auto& a : el[1].cast<py::tuple>()) e.x_h.push_back(floats_of(a));
  for (const auto& a : el[2].cast<py::tuple>()) e.mass.push_back(floats_of(a));
  e.snii = floats_of(el[3]);
  e.snia = floats_of(el[4]);
  // The type Ia values: per_mass, t_min, t_hubble, the shape's name and its parameters; in the
  // states of earlier versions per_mass, t_min, the slope of the power law and t_hubble, then
  // whether the distribution is the exponential one and its e-folding time.
  const auto snia = el[5].cast<py::tuple>();
  if (snia.size() < 4 || snia.size() > 7) {
    refuse("type Ia values of " + std::to_string(snia.size()) + " items");
  }
  e.snia_per_mass = snia[0].cast<float>();
  e.snia_t_min = snia[1].cast<float>();
  if (snia.size() == 5 || snia.size() == 7) {
    e.snia_t_hubble = snia[2].cast<float>();
    e.snia_shape = snia[3].cast<std::string>();
    e.snia_params = snia[4].cast<std::vector<float>>();
    if (snia.size() == 7) {
      e.snia_table_t = floats_of(snia[5]);
      e.snia_table_dtd = floats_of(snia[6]);
    }
  } else {
    e.snia_t_hubble = snia[3].cast<float>();
    const bool exponential = snia.size() == 6 && snia[4].cast<bool>();
    e.snia_shape = exponential ? "exponential" : "power_law";
    e.snia_params = {(exponential ? snia[5] : snia[2]).cast<float>()};
  }
  if (!e.symbols.empty()) {
    const auto fits = [n](const std::vector<float>& v) { return v.size() == n; };
    if (e.x_h.size() != e.symbols.size() || e.mass.size() != e.symbols.size() ||
        !std::all_of(e.x_h.begin(), e.x_h.end(), fits) ||
        !std::all_of(e.mass.begin(), e.mass.end(), fits) || !fits(e.snii) || !fits(e.snia)) {
      refuse("element columns that do not fit the history");
    }
  }
  handle->console = state[6].cast<std::string>();
  handle->seconds = state[7].cast<double>();
  if (state.size() >= 10) {
    r.yields = state[8].cast<std::string>();
    r.snia_yields = state[9].cast<std::string>();
  }
  if (state.size() == 11) {
    r.record_times = floats_of(state[10]);
    for (std::size_t k = 0; k < r.record_times.size(); ++k) {
      const float t = r.record_times[k];
      if (!std::isfinite(t) || (k > 0 && !(t > r.record_times[k - 1]))) {
        refuse("times of the records that are not finite and ascending");
      }
    }
  }
  return handle;
}

// What an object of the module that does not pickle itself answers to every pickle protocol: a
// TypeError naming what does pickle. Without it, protocols 0 and 1 would rebuild the object
// through object.__reduce_ex__, which cannot make an instance of a bound class.
template <class Class>
void refuse_pickle(Class& cls, const std::string& what) {
  cls.def("__reduce__", [what](const py::object&) -> py::object {
    throw py::type_error("cannot pickle " + what);
  });
}

// Models: read from a file or a text, with overrides and histories, and what they hold.
void bind_model(py::module_& m) {
  py::class_<ModelHandle, std::shared_ptr<ModelHandle>> model(m, "Model");
  refuse_pickle(model, "tavolin._core.Model: pickle the tavolin.Model that holds it");
  model
      .def_static(
          "read",
          [](const std::string& path, const Overrides& overrides, const py::list& histories) {
            const tavolin::Histories given = histories_of(path, histories);
            return make_model([&](std::ostream& echo) {
              return tavolin::Model::read(path, overrides, given, &echo);
            });
          },
          py::arg("path"), py::arg("overrides") = Overrides{}, py::arg("histories") = py::list())
      .def_static(
          "from_text",
          [](const py::bytes& content, const Overrides& overrides, const std::string& name,
             const py::list& histories,
             const std::vector<std::pair<std::string, py::bytes>>& sections,
             const std::pair<std::vector<float>, std::vector<float>>& snia_table) {
            const std::string s = content;
            const tavolin::Histories given = histories_of(name, histories);
            std::vector<tavolin::ModelSection> apart;
            for (const auto& [section, text] : sections) apart.push_back({section, text});
            return make_model([&](std::ostream& echo) {
              return tavolin::Model::from_text(s, overrides, given, apart, snia_table, name, &echo);
            });
          },
          py::arg("text"), py::arg("overrides") = Overrides{}, py::arg("name") = "model.tvl",
          py::arg("histories") = py::list(),
          py::arg("sections") = std::vector<std::pair<std::string, py::bytes>>{},
          py::arg("snia_table") = std::pair<std::vector<float>, std::vector<float>>{})
      .def(
          "with_overrides",
          [](const ModelHandle& self, const Overrides& overrides, const py::list& histories) {
            const tavolin::Histories given = histories_of(self.model.file_name(), histories);
            return make_model(
                [&](std::ostream& echo) { return self.model.with(overrides, given, &echo); });
          },
          py::arg("overrides"), py::arg("histories") = py::list())
      .def("value",
           [](const ModelHandle& self, const std::string& key) {
             try {
               return self.model.value(key);
             } catch (const tavolin::Error& e) {
               raise_error(e, "");
             }
           })
      .def(
          "history_table",
          [](const ModelHandle& self, const std::string& key, const DataHandle* data) {
            std::optional<tavolin::Error> error;
            std::pair<std::vector<double>, std::vector<double>> table;
            try {
              table = self.model.history_table(key, data == nullptr ? nullptr : data->data.get());
            } catch (const tavolin::Error& e) {
              error = e;
            }
            if (error) raise_error(*error, "");
            return py::make_tuple(table.first, table.second);
          },
          py::arg("key"), py::arg("data") = nullptr)
      .def(
          "with_snia_table",
          [](const ModelHandle& self, const std::vector<float>& t, const std::vector<float>& dtd) {
            std::shared_ptr<ModelHandle> handle =
                make_model([&](std::ostream&) { return self.model.with_snia_table(t, dtd); });
            handle->echo = self.echo;
            return handle;
          },
          py::arg("t"), py::arg("dtd"))
      .def_property_readonly("snia_table",
                             [](const ModelHandle& self) { return self.model.snia_table(); })
      .def_property_readonly("files", [](const ModelHandle& self) { return self.model.files(); })
      .def_property_readonly("histories",
                             [](const ModelHandle& self) { return self.model.histories(); })
      .def_property_readonly("imf_norm",
                             [](const ModelHandle& self) { return self.model.imf_norm(); })
      .def_property_readonly(
          "boundaries",
          [](const ModelHandle& self) { return float_array(self.model.imf_boundaries()); })
      .def_property_readonly(
          "slopes", [](const ModelHandle& self) { return float_array(self.model.imf_slopes()); })
      .def_property_readonly("overrides",
                             [](const ModelHandle& self) { return self.model.overrides(); })
      .def_property_readonly("elements",
                             [](const ModelHandle& self) { return self.model.elements(); })
      .def_property_readonly("yields",
                             [](const ModelHandle& self) { return text(self.model.yields()); })
      .def_property_readonly("snia_yields",
                             [](const ModelHandle& self) { return text(self.model.snia_yields()); })
      .def_property_readonly("file_name",
                             [](const ModelHandle& self) { return text(self.model.file_name()); })
      .def_property_readonly("echo", [](const ModelHandle& self) { return text(self.echo); })
      .def_property_readonly("text",
                             [](const ModelHandle& self) { return py::bytes(self.model.text()); });
}

// Stellar data: the lifetimes, ejecta and yield sets found on a search path.
void bind_stellar_data(py::module_& m) {
  py::class_<DataHandle, std::shared_ptr<DataHandle>> data(m, "StellarData");
  refuse_pickle(data, "tavolin._core.StellarData: pickle the tavolin.StellarData that holds it");
  data.def_static("load", &load_data, py::arg("search"))
      .def_static("installed_directories",
                  [] {
                    std::vector<std::string> dirs;
                    for (const auto& d : tavolin::StellarData::installed_directories()) {
                      dirs.push_back(d.string());
                    }
                    return dirs;
                  })
      .def_property_readonly(
          "lifetime_file", [](const DataHandle& self) { return text(self.data->lifetime_file()); })
      .def_property_readonly("ejecta_file",
                             [](const DataHandle& self) { return text(self.data->ejecta_file()); })
      .def_property_readonly("has_element_tables",
                             [](const DataHandle& self) { return self.data->has_element_tables(); })
      .def("yield_sets", [](const DataHandle& self) {
        py::list sets;
        for (const tavolin::YieldSetInfo& i : self.data->yield_sets()) {
          py::dict d;
          d["name"] = text(i.name);
          d["kind"] = text(i.kind);
          d["title"] = text(i.title);
          d["folder"] = text(i.folder);
          py::list sources;
          for (const std::string& s : i.sources) sources.append(text(s));
          d["sources"] = sources;
          d["fault"] = text(i.fault);
          sets.append(d);
        }
        return sets;
      });
}

// The flag that stops runs from another thread.
void bind_stop_flag(py::module_& m) {
  py::class_<StopFlag> flag(m, "StopFlag");
  refuse_pickle(flag, "a tavolin.StopFlag: it stops the runs of its own process only");
  flag.def(py::init<>())
      .def("set", [](StopFlag& self) { self.set.store(true); })
      .def("clear", [](StopFlag& self) { self.set.store(false); })
      .def("is_set", [](const StopFlag& self) { return self.set.load(); });
}

// Results: the history as arrays over the run's storage, the elements, the files and pickles.
using ResultClass = py::class_<ResultHandle, std::shared_ptr<ResultHandle>>;

// The history's columns and the records (grid times and times), read-only views over the
// result's storage.
void bind_result_history(ResultClass& c) {
  c.def("column",
        [](py::object self, const std::string& name) {
          return view(self, column(self.cast<const ResultHandle&>().result.history, name));
        })
      .def_property_readonly("records",
                             [](py::object self) {
                               const auto& rec = self.cast<const ResultHandle&>().result.records;
                               py::array_t<std::int32_t> a({static_cast<py::ssize_t>(rec.size())},
                                                           {sizeof(std::int32_t)}, rec.data(),
                                                           self);
                               a.attr("flags").attr("writeable") = false;
                               return a;
                             })
      .def_property_readonly("record_times", [](py::object self) {
        return view(self, self.cast<const ResultHandle&>().result.record_times);
      });
}

// The work a run did, by the names of its counters.
py::dict counters_dict(const tavolin::Counters& c) {
  py::dict d;
  d["mstar_points"] = c.mstar_points;
  d["snr_points"] = c.snr_points;
  d["ejecta_points"] = c.ejecta_points;
  d["ejecta_passes"] = c.ejecta_passes;
  d["quadratures"] = c.quadratures;
  d["unconverged"] = c.unconverged;
  d["derivative_calls"] = c.derivative_calls;
  d["ode_steps"] = c.ode_steps;
  d["returned_at_stage"] = c.returned_at_stage;
  return d;
}

// The values of the results file's header, the yield sets, the console, the seconds and the
// work of the run.
void bind_result_run(ResultClass& c) {
  c.def_property_readonly("m_up", [](const ResultHandle& self) { return self.result.m_up; })
      .def_property_readonly("yields", [](const ResultHandle& self) { return self.result.yields; })
      .def_property_readonly("snia_yields",
                             [](const ResultHandle& self) { return self.result.snia_yields; })
      .def_property_readonly("imf_norm",
                             [](const ResultHandle& self) { return self.result.imf_norm; })
      .def_property_readonly("console", [](const ResultHandle& self) { return text(self.console); })
      .def_property_readonly("seconds", [](const ResultHandle& self) { return self.seconds; })
      .def_property_readonly(
          "counters", [](const ResultHandle& self) { return counters_dict(self.result.counters); });
}

// The texts of the results file and the elements file, and their writing.
void bind_result_files(ResultClass& c) {
  c.def("text",
        [](const ResultHandle& self) {
          std::ostringstream out;
          tavolin::write_results(self.result, out);
          return text(out.str());
        })
      .def("write", &write_results_file, py::arg("path"))
      .def("elements_text", [](const ResultHandle& self) { return text(elements_text(self)); })
      .def(
          "write_elements",
          [](const ResultHandle& self, const std::string& path) {
            write_file(elements_text(self), path, true);
          },
          py::arg("path"));
}

// The elements followed: their [X/H] and gas masses by symbol, the supernova rates and the type
// Ia supernovae's delay times.
void bind_result_elements(ResultClass& c) {
  c.def_property_readonly("elements",
                          [](const ResultHandle& self) { return self.result.elements.symbols; })
      .def("element_x_h",
           [](py::object self, const std::string& symbol) {
             const auto& r = self.cast<const ResultHandle&>();
             return view(self, r.result.elements.x_h[element_index(r, symbol)]);
           })
      .def("element_mass",
           [](py::object self, const std::string& symbol) {
             const auto& r = self.cast<const ResultHandle&>();
             return view(self, r.result.elements.mass[element_index(r, symbol)]);
           })
      .def_property_readonly("snii",
                             [](py::object self) {
                               return view(self, followed(self.cast<const ResultHandle&>()).snii);
                             })
      .def_property_readonly("snia",
                             [](py::object self) {
                               return view(self, followed(self.cast<const ResultHandle&>()).snia);
                             })
      .def_property_readonly("snia_delays",
                             [](const ResultHandle& self) {
                               const tavolin::Elements& el = followed(self);
                               return snia_delays(el.snia_shape, el.snia_per_mass, el.snia_t_min,
                                                  el.snia_params, el.snia_t_hubble);
                             })
      .def_property_readonly("snia_shape",
                             [](const ResultHandle& self) { return followed(self).snia_shape; });
}

// Pickling and copying, every protocol through the same state: protocols 0 and 1 would
// otherwise rebuild the object through object.__reduce_ex__, which cannot make an instance of a
// bound class.
void bind_result_state(ResultClass& c) {
  c.def(py::pickle(&result_state, &result_of_state)).def("__reduce__", [](const py::object& self) {
    return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                          py::make_tuple(py::type::of(self)),
                          result_state(self.cast<const ResultHandle&>()));
  });
}

void bind_result(py::module_& m) {
  ResultClass c(m, "Result");
  bind_result_history(c);
  bind_result_run(c);
  bind_result_files(c);
  bind_result_elements(c);
  bind_result_state(c);
}

// A run of a model on stellar data.
void bind_run(py::module_& m) {
  m.def(
      "run",
      [](const ModelHandle& model, const DataHandle& data, int threads,
         std::optional<std::string> results, py::handle console, const StopFlag* stop,
         std::vector<std::string> elements, std::optional<std::string> elements_file,
         std::vector<float> times, bool every_grid_time) {
        return run(model, data, threads, std::move(results), console, stop, std::move(elements),
                   std::move(elements_file), std::move(times), every_grid_time);
      },
      py::arg("model"), py::arg("data"), py::arg("threads") = 1, py::arg("results") = py::none(),
      py::arg("console") = py::none(), py::arg("stop") = nullptr,
      py::arg("elements") = std::vector<std::string>{}, py::arg("elements_file") = py::none(),
      py::arg("times") = std::vector<float>{}, py::arg("every_grid_time") = true);
}

// What a model and stellar data give outside a run: turn-off masses, IMF integrals, living
// stars.
void bind_stellar_functions(py::module_& m) {
  m.def(
      "turn_off_mass",
      [](const DataHandle& data, float age, float z) {
        try {
          return tavolin::turn_off_mass(*data.data, age, z);
        } catch (const tavolin::Error& e) {
          raise_error(e, "");
        }
      },
      py::arg("data"), py::arg("age"), py::arg("z"));
  m.def(
      "imf_stars_per_mass",
      [](const ModelHandle& model, double m_lo, double m_hi) {
        try {
          return tavolin::imf_stars_per_mass(model.model, m_lo, m_hi);
        } catch (const tavolin::Error& e) {
          raise_error(e, "");
        }
      },
      py::arg("model"), py::arg("m_lo"), py::arg("m_hi"));
  m.def(
      "living_stars",
      [](const ModelHandle& model, const DataHandle& data, const FloatArray& t,
         const FloatArray& sfr, const FloatArray& zeta, float t_now, double m_lo, double m_hi) {
        std::vector<double> count;
        try {
          count = tavolin::living_stars(model.model, *data.data, span_of(t), span_of(sfr),
                                        span_of(zeta), t_now, m_lo, m_hi);
        } catch (const tavolin::Error& e) {
          raise_error(e, "");
        }
        py::array_t<double> a(static_cast<py::ssize_t>(count.size()));
        std::copy(count.begin(), count.end(), a.mutable_data());
        return a;
      },
      py::arg("model"), py::arg("data"), py::arg("t"), py::arg("sfr"), py::arg("zeta"),
      py::arg("t_now"), py::arg("m_lo"), py::arg("m_hi"));
}

// A number read as the program reads it.
void bind_read_number(py::module_& m) {
  m.def(
      "read_number",
      [](const std::string& name, const py::str& value) {
        // The bytes of the text as the program would be given them (see text()).
        PyObject* bytes = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape");
        if (bytes == nullptr) throw py::error_already_set();
        const std::string s = py::reinterpret_steal<py::bytes>(bytes);
        try {
          return tavolin::read_number(name, s);
        } catch (const tavolin::Error& e) {
          raise_error(e, "");
        }
      },
      py::arg("name"), py::arg("text"));
}

// The shapes of the type Ia delay-time distribution, and the header of an elements file read by
// the library's own reader.
void bind_delay_times(py::module_& m) {
  m.def("snia_shapes", [] {
    py::list shapes;
    for (const tavolin::SniaShapeInfo& s : tavolin::snia_shapes()) {
      shapes.append(py::make_tuple(s.name, py::tuple(py::cast(s.parameters))));
    }
    return shapes;
  });
  m.def(
      "elements_header",
      [](const std::string& line) {
        try {
          const tavolin::ElementsHeader h = tavolin::read_elements_header(line);
          py::dict d;
          d["symbols"] = h.symbols;
          d["snia_shape"] = h.snia_shape;
          d["snia"] = snia_delays(h.snia_shape, h.snia_per_mass, h.snia_t_min, h.snia_params,
                                  h.snia_t_hubble);
          d["yields"] = h.yields.empty() ? py::object(py::none()) : py::object(text(h.yields));
          d["snia_yields"] =
              h.snia_yields.empty() ? py::object(py::none()) : py::object(text(h.snia_yields));
          d["solar"] = text(h.solar);
          return d;
        } catch (const tavolin::Error& e) {
          raise_error(e, "");
        }
      },
      py::arg("line"));
}

// The version and the keys of a model file.
void bind_keys(py::module_& m) {
  m.def("version", [] { return std::string(tavolin::version()); });
  m.def("history_columns", [] {
    py::list columns;
    for (const tavolin::HistoryColumn& c : tavolin::history_columns) {
      columns.append(py::make_tuple(std::string(c.name), std::string(c.text), std::string(c.unit)));
    }
    return columns;
  });
  m.def("derived_columns", [] {
    py::list columns;
    for (const tavolin::DerivedColumn& c : tavolin::derived_columns) {
      columns.append(
          py::make_tuple(std::string(c.pattern), std::string(c.text), std::string(c.unit)));
    }
    return columns;
  });
  // The derived column of that name from a history's columns (a mapping of names to arrays),
  // as float32; None when no row of derived_columns makes it.
  m.def("derived_column", [](const std::string& name, const py::dict& columns) -> py::object {
    std::vector<std::string> names;
    for (const auto& item : columns) names.push_back(py::str(item.first));
    using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;
    std::vector<Floats> kept;
    const auto column = [&](std::string_view source) {
      kept.push_back(Floats::ensure(columns[py::str(std::string(source))]));
      if (!kept.back()) throw py::error_already_set();
      return std::span<const float>(kept.back().data(),
                                    static_cast<std::size_t>(kept.back().size()));
    };
    std::optional<std::vector<float>> values;
    try {
      values = tavolin::derived_column(name, names, column);
    } catch (const tavolin::Error& e) {
      raise_error(e, "");
    }
    if (!values) return py::none();
    return float_array(*values);
  });
  m.def("nearest_name", &tavolin::nearest_name, py::arg("word"), py::arg("names"));
  m.def("builder_defaults", &tavolin::builder_defaults);
  m.def("named_imfs", [] {
    py::list imfs;
    for (const tavolin::NamedImf& imf : tavolin::named_imfs()) {
      imfs.append(py::make_tuple(imf.name, imf.title, imf.boundaries, imf.slopes));
    }
    return imfs;
  });
  m.def("model_keys", [] {
    py::list keys;
    for (const tavolin::ModelKey& k : tavolin::model_keys()) {
      py::dict d;
      d["name"] = k.name;
      d["unit"] = k.unit;
      d["type"] = k.type;
      d["required"] = k.required;
      // The default as the 32-bit value the model holds, through its shortest text.
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(k.default_value));
      d["default"] = k.required ? py::object(py::none())
                                : py::object(py::float_(std::stod(std::string(buf, r.ptr))));
      d["allowed"] = k.allowed;
      d["text"] = k.text;
      d["detail"] = k.detail;
      d["history"] = k.takes_history;
      d["words"] = k.words;
      keys.append(d);
    }
    return keys;
  });
}

// ---- a disc of rings ------------------------------------------------------------------------

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<double> doubles_of(const py::handle& o) {
  const auto a = py::cast<DoubleArray>(o);
  return std::vector<double>(a.data(), a.data() + a.size());
}

// The migration as the package describes it: its form's name and its values.
tavolin::Migration migration_of(const py::dict& m) {
  const std::string form = m["form"].cast<std::string>();
  const auto number = [&](const char* key) { return m[key].cast<double>(); };
  if (form == "identity") return tavolin::Migration::identity();
  if (form == "gaussian") {
    return tavolin::Migration::gaussian(number("sigma8"), number("alpha"), number("beta"));
  }
  if (form == "sudden") {
    return tavolin::Migration::sudden(number("sigma8"), number("beta"), number("t_mix"));
  }
  if (form == "table") return tavolin::Migration::table(doubles_of(m["ages"]), doubles_of(m["p"]));
  if (form == "sample") {
    return tavolin::Migration::sample(doubles_of(m["r_birth"]), doubles_of(m["t_birth"]),
                                      doubles_of(m["r_final"]), number("t_obs"),
                                      doubles_of(m["age_edges"]));
  }
  throw py::value_error("unknown migration form " + form);
}

tavolin::Disc disc_of(const std::vector<double>& edges,
                      const std::vector<std::shared_ptr<ModelHandle>>& rings,
                      const py::dict& migration) {
  tavolin::Disc disc;
  disc.edges = edges;
  for (const auto& r : rings) disc.rings.push_back(r->model);
  disc.migration = migration_of(migration);
  return disc;
}

// The coupling ("post" or "full") and the radial flow (None, or a table: radii, times, v and
// outer_sigma) of a disc, as tavolin.disc gives them.
void coupling_of(tavolin::Disc& disc, const std::string& coupling, const py::object& flow) {
  disc.coupling =
      coupling == "full" ? tavolin::Disc::Coupling::full : tavolin::Disc::Coupling::post;
  if (flow.is_none()) return;
  const py::dict f = flow.cast<py::dict>();
  try {
    disc.flow = tavolin::RadialFlow::table(
        f["radii"].cast<std::vector<double>>(), f["times"].cast<std::vector<double>>(),
        f["v"].cast<std::vector<double>>(), f["outer_sigma"].cast<double>());
  } catch (const tavolin::Error& e) {
    raise_error(e, "");
  }
}

struct DiscHandle {
  std::optional<tavolin::DiscStars> stars;
};

using Rings = std::vector<std::shared_ptr<ResultHandle>>;

std::vector<const tavolin::Result*> results_of(const Rings& rings) {
  std::vector<const tavolin::Result*> out;
  for (const auto& r : rings) out.push_back(&r->result);
  return out;
}

// Calls f with the interpreter lock released; an Error of the library becomes tavolin.Error.
template <class F>
auto unlocked(F&& f) -> decltype(f()) {
  std::optional<tavolin::Error> error;
  std::optional<decltype(f())> value;
  {
    py::gil_scoped_release released;
    try {
      value.emplace(f());
    } catch (const tavolin::Error& e) {
      error = e;
    }
  }
  if (error) raise_error(*error, "");
  return std::move(*value);
}

py::array_t<double> double_array(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The stars of a disc's mock catalogue as columns of numpy arrays.
py::dict star_columns(const std::vector<tavolin::DiscStar>& stars,
                      const std::vector<std::string>& symbols) {
  const py::ssize_t n = static_cast<py::ssize_t>(stars.size());
  py::array_t<std::uint32_t> ring_birth(n), ring_now(n);
  py::array_t<float> t_birth(n), zeta(n);
  py::array_t<double> r_birth(n), r_now(n);
  std::vector<py::array_t<float>> x_h;
  for (std::size_t e = 0; e < symbols.size(); ++e) x_h.emplace_back(n);
  for (py::ssize_t s = 0; s < n; ++s) {
    const tavolin::DiscStar& star = stars[static_cast<std::size_t>(s)];
    ring_birth.mutable_data()[s] = star.ring_birth;
    ring_now.mutable_data()[s] = star.ring_now;
    t_birth.mutable_data()[s] = star.t_birth;
    zeta.mutable_data()[s] = star.zeta;
    r_birth.mutable_data()[s] = star.r_birth;
    r_now.mutable_data()[s] = star.r_now;
    for (std::size_t e = 0; e < symbols.size(); ++e) x_h[e].mutable_data()[s] = star.x_h[e];
  }
  py::dict d;
  d["ring_birth"] = ring_birth;
  d["ring_now"] = ring_now;
  d["t_birth"] = t_birth;
  d["r_birth"] = r_birth;
  d["r_now"] = r_now;
  d["zeta"] = zeta;
  for (std::size_t e = 0; e < symbols.size(); ++e) d[py::str(symbols[e] + "_H")] = x_h[e];
  return d;
}

// A disc: its stars after migration over the rings' results, and its run.
void bind_disc(py::module_& m) {
  py::class_<DiscHandle, std::shared_ptr<DiscHandle>>(m, "DiscStars")
      .def(py::init([](const std::vector<double>& edges,
                       const std::vector<std::shared_ptr<ModelHandle>>& rings,
                       const DataHandle& data, const py::dict& migration, int threads) {
             const tavolin::Disc disc = disc_of(edges, rings, migration);
             auto h = std::make_shared<DiscHandle>();
             unlocked([&] {
               h->stars.emplace(disc, data.data, threads);
               return 0;
             });
             return h;
           }),
           py::arg("edges"), py::arg("rings"), py::arg("data"), py::arg("migration"),
           py::arg("threads") = 1)
      .def(
          "profile",
          [](const DiscHandle& self, const Rings& rings, const std::string& key, float t) {
            const auto results = results_of(rings);
            return double_array(unlocked([&] { return self.stars->profile(results, key, t); }));
          },
          py::arg("rings"), py::arg("key"), py::arg("t"))
      .def(
          "mdf",
          [](const DiscHandle& self, const Rings& rings, double r_lo, double r_hi,
             const DoubleArray& bins, const std::string& element, float t_now, double m_lo,
             double m_hi, double z_sun) {
            const auto results = results_of(rings);
            const std::span<const double> edges(bins.data(), static_cast<std::size_t>(bins.size()));
            return double_array(unlocked([&] {
              return self.stars->mdf(results, r_lo, r_hi, edges, element, t_now, m_lo, m_hi, z_sun);
            }));
          },
          py::arg("rings"), py::arg("r_lo"), py::arg("r_hi"), py::arg("bins"), py::arg("element"),
          py::arg("t_now"), py::arg("m_lo"), py::arg("m_hi"), py::arg("z_sun"))
      .def(
          "mdf2d",
          [](const DiscHandle& self, const Rings& rings, double r_lo, double r_hi,
             const DoubleArray& x_bins, const DoubleArray& y_bins, const std::string& x,
             const std::string& y, float t_now, double m_lo, double m_hi) {
            const auto results = results_of(rings);
            const std::span<const double> xe(x_bins.data(),
                                             static_cast<std::size_t>(x_bins.size()));
            const std::span<const double> ye(y_bins.data(),
                                             static_cast<std::size_t>(y_bins.size()));
            return double_array(unlocked([&] {
              return self.stars->mdf2d(results, r_lo, r_hi, xe, ye, x, y, t_now, m_lo, m_hi);
            }));
          },
          py::arg("rings"), py::arg("r_lo"), py::arg("r_hi"), py::arg("x_bins"), py::arg("y_bins"),
          py::arg("x"), py::arg("y"), py::arg("t_now"), py::arg("m_lo"), py::arg("m_hi"))
      .def(
          "sample_stars",
          [](const DiscHandle& self, const Rings& rings, std::size_t n, std::uint64_t seed,
             float t_now, double m_lo, double m_hi) {
            const auto results = results_of(rings);
            const auto stars = unlocked(
                [&] { return self.stars->sample_stars(results, n, seed, t_now, m_lo, m_hi); });
            return star_columns(stars, rings.front()->result.elements.symbols);
          },
          py::arg("rings"), py::arg("n"), py::arg("seed"), py::arg("t_now"), py::arg("m_lo"),
          py::arg("m_hi"));
  m.def(
      "read_disc",
      [](const ModelHandle& base) -> py::object {
        const auto disc = unlocked([&] { return tavolin::read_disc_section(base.model); });
        if (!disc) return py::none();
        std::vector<std::shared_ptr<ModelHandle>> rings;
        for (const tavolin::Model& ring : disc->rings) {
          rings.push_back(std::make_shared<ModelHandle>(ModelHandle{ring, std::string()}));
        }
        const tavolin::Migration& mig = disc->migration;
        const char* forms[] = {"identity", "gaussian", "sudden", "table", "sample"};
        py::dict migration;
        migration["form"] = forms[static_cast<int>(mig.form)];
        migration["sigma8"] = mig.sigma8;
        migration["alpha"] = mig.alpha;
        migration["beta"] = mig.beta;
        migration["t_mix"] = mig.t_mix;
        // The section's flow is a constant speed: its value anywhere is the speed.
        py::object flow = py::none();
        if (disc->flow) flow = py::make_tuple(disc->flow->v(0, 0), disc->flow->outer_sigma);
        const bool full = disc->coupling == tavolin::Disc::Coupling::full;
        return py::make_tuple(disc->edges, rings, migration, full ? "full" : "post", flow);
      },
      py::arg("base"));
  // A model file and its history files, written whole as a results file is.
  m.def("write_text", &write_text, py::arg("text"), py::arg("path"), py::arg("what"));
  m.def(
      "check_ring_edges",
      [](const std::vector<double>& edges) {
        unlocked([&] {
          tavolin::check_ring_edges(edges);
          return 0;
        });
      },
      py::arg("edges"));
  m.def(
      "run_disc",
      [](const std::vector<double>& edges, const std::vector<std::shared_ptr<ModelHandle>>& rings,
         const DataHandle& data, const py::dict& migration, int threads,
         const std::string& coupling, const py::object& flow, int age_bins) {
        tavolin::Disc disc = disc_of(edges, rings, migration);
        coupling_of(disc, coupling, flow);
        tavolin::DiscOptions options;
        options.threads = threads;
        options.age_bins = age_bins;
        std::optional<tavolin::DiscResult> result;
        unlocked([&] {
          result.emplace(tavolin::run_disc(disc, data.data, options));
          return 0;
        });
        auto h = std::make_shared<DiscHandle>();
        h->stars.emplace(std::move(result->stars));
        Rings out;
        for (tavolin::Result& r : result->rings) {
          auto ring = std::make_shared<ResultHandle>();
          ring->result = std::move(r);
          out.push_back(std::move(ring));
        }
        return py::make_tuple(h, out, result->boundary_out, result->boundary_in);
      },
      py::arg("edges"), py::arg("rings"), py::arg("data"), py::arg("migration"),
      py::arg("threads") = 1, py::arg("coupling") = "post", py::arg("flow") = py::none(),
      py::arg("age_bins") = 12);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The compiled part of tavolin: models, stellar data and runs of the library.";

  bind_model(m);
  bind_stellar_data(m);
  bind_stop_flag(m);
  bind_result(m);
  bind_run(m);
  bind_stellar_functions(m);
  bind_read_number(m);
  bind_keys(m);
  bind_delay_times(m);
  bind_disc(m);
}
