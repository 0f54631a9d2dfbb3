// The parameters of a model and the keys of a model file's MAIN section that set them. Every key
// is declared once, in `main_key_table`: its name, unit, the member it sets, whether it is
// required or what it is when left out, its check, what it allows, whether it may be given as a
// history of time in place of a number, and a line of text. The model-file reader, the
// overrides, the library's value lookup, the help text, the manual and the Python package all
// read that table. Time in Gyr, masses in the unit of m_inf (gas and stellar populations) or in
// solar masses (stars).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>

namespace tavolin::galaxy {

// The keys of the MAIN section, the infall values derived from them and the ANALY values.
struct ModelParams {
  float t_fin = 0;           // final time of the run, Gyr
  float k_sch = 0;           // exponent of the Schmidt law
  float t_win = 0;           // time of the galactic wind, Gyr
  std::int32_t i_sfr_m = 0;  // switch of the gas-mass (Schmidt) law; sign: runs on after the wind
  std::int32_t i_sfr_t = 0;  // switch of the analytic episode; not 0 needs the ANALY section
  float nu_sch = 0;          // efficiency of the Schmidt law (per Gyr for k_sch = 1)
  float tau_inf = 0;         // e-folding time of the infall, Gyr
  float m_inf = 0;           // mass accreted by t_inf: the mass unit of the model
  float t_inf = 0;           // time by which m_inf is accreted, Gyr (capped at t_win)
  float m_up = 0;            // lowest supernova progenitor mass, solar masses
  bool int_flag = false;     // true: ejecta integrals once per grid step; false: at every call
  float f_win = 0;           // fraction of the stellar ejecta kept after the wind
  float Z_inf = 0;           // metal mass fraction of the infall
  float X_inf = 0;           // hydrogen mass fraction of the infall
  float Y_inf = 0;           // helium mass fraction of the infall
  float A_inf = 0;           // infall-rate normalisation, mass per Gyr
  float t_an_beg = 0;        // start of the analytic episode, Gyr
  float t_an_end = 0;        // end of the analytic episode, Gyr
  float f_an = 0;            // mass formed in the episode, as a fraction of m_inf
  float tau_an = 0;          // decay time of the exponential episode, Gyr
  float infall = 0;          // a constant infall rate in place of the exponential law (NaN: none)
  float eta = 0;             // mass-loading factor of the continuous outflow
  float m_gas0 = 0;          // gas present at t = 0, of the infall's composition
  std::int32_t i_death = 0;  // 1: deaths weighted by the exact slope of the turn-off mass
  float dt = 0;           // spacing of the time grid, Gyr (NaN: 0.99 times the shortest lifetime)
  std::int32_t mode = 0;  // what is given: 0 the infall, 1 the star formation rate, 2 the gas mass
  float sfr = 0;          // the star formation rate given (mode sfr), mass per Gyr
  float m_gas = 0;        // the gas mass given (mode gas)
};

// What a model is given, the `mode` key: the infall (the gas follows from it), the star
// formation rate (the gas mass from inverting the Schmidt law) or the gas mass (the star
// formation rate from the law). In the last two the infall is what the gas equation needs.
enum InputMode : std::int32_t { mode_infall = 0, mode_sfr = 1, mode_gas = 2 };
inline constexpr std::string_view mode_words[] = {"infall", "sfr", "gas"};

// How a key's value (read as a 32-bit real) is stored: as it is, truncated toward zero into a
// 32-bit integer (saturating), or as a flag that is on when the value rounded to the nearest
// integer (halves away from zero) is not 0.
enum class KeyType : std::uint8_t { real, integer, flag };

// A check of a key's value, given the parameters as read so far (a key may be checked against
// another): empty when the value is allowed, else why not, as the end of a message that begins
// with where the value came from.
using KeyCheck = std::string_view (*)(const ModelParams& p, float value);

struct MainKey {
  std::string_view name;  // as in the model file: columns 1-10, case-sensitive
  std::string_view unit;  // "" for a pure number
  KeyType type;
  float ModelParams::*real;
  std::int32_t ModelParams::*integer;
  bool ModelParams::*flag;
  bool required;
  float fallback;            // the value of an optional key that is left out
  KeyCheck check;            // nullptr: any finite value
  std::string_view allowed;  // what the check allows, for the manual ("> 0"; "": any value)
  std::string_view text;     // one line of what the key means
  std::string_view detail;   // more, for the manual ("": nothing more)
  // Whether the value may be a history of time (a file "@name", a table or a function) in place
  // of a number; the model then keeps it by the key's index in the table.
  bool takes_history = false;
  // For a key whose value is a word (an integer key): the words it takes, the value being the
  // index of the word (empty: the value is a number).
  std::span<const std::string_view> words = {};
};

// The longest grid step a model may choose, Gyr.
inline constexpr float max_dt = 0.1f;

namespace keys {

constexpr MainKey real(std::string_view name, std::string_view unit, float ModelParams::*member,
                       bool required, float fallback, KeyCheck check, std::string_view allowed,
                       std::string_view text, std::string_view detail = {}) {
  return {name,     unit,     KeyType::real, member,  nullptr, nullptr,
          required, fallback, check,         allowed, text,    detail};
}
constexpr MainKey integer(std::string_view name, std::int32_t ModelParams::*member, bool required,
                          float fallback, KeyCheck check, std::string_view allowed,
                          std::string_view text, std::string_view detail = {}) {
  return {name,     "",    KeyType::integer, nullptr, member, nullptr, required,
          fallback, check, allowed,          text,    detail};
}
constexpr MainKey flag(std::string_view name, bool ModelParams::*member, bool required,
                       float fallback, std::string_view text, std::string_view detail = {}) {
  return {name,     "",       KeyType::flag, nullptr,  nullptr, member,
          required, fallback, nullptr,       "0 or 1", text,    detail};
}
constexpr bool required = true;
constexpr bool optional = false;

// An integer key whose value is one of `words`, stored as the word's index.
constexpr MainKey word(std::string_view name, std::int32_t ModelParams::*member,
                       std::span<const std::string_view> words, std::string_view allowed,
                       std::string_view text, std::string_view detail = {}) {
  MainKey key = integer(name, member, false, 0, nullptr, allowed, text, detail);
  key.words = words;
  return key;
}

// The key, taking a history in place of its number.
constexpr MainKey with_history(MainKey key) {
  key.takes_history = true;
  return key;
}

}  // namespace keys

// The MAIN keys in table order: the order of the search, of the checks and of the missing-key
// listing.
inline constexpr MainKey main_key_table[] = {
    keys::real("t_fin", "Gyr", &ModelParams::t_fin, keys::required, 0, nullptr, "",
               "final time of the run"),
    keys::real(
        "k_sch", "", &ModelParams::k_sch, keys::required, 0,
        [](const ModelParams& p, float v) -> std::string_view {
          if (p.i_sfr_m != 0 && v < 0) {
            return "with the Schmidt law on, a negative exponent makes the star formation rate "
                   "of a galaxy without gas infinite (it starts without gas); the exponent must "
                   "be 0 or more";
          }
          return {};
        },
        ">= 0 with the Schmidt law on", "Schmidt exponent: SFR = nu_sch * Mgas^k_sch"),
    keys::real("t_win", "Gyr", &ModelParams::t_win, keys::required, 0, nullptr, "",
               "time of the galactic wind",
               "At the wind the infall stops, star formation with a non-negative switch stops, "
               "all gas is blown out once, and only the fraction f_win of the later stellar "
               "ejecta stays in the galaxy. A time later than t_fin means no wind."),
    keys::integer(
        "i_sfr_m", &ModelParams::i_sfr_m, keys::required, 0,
        [](const ModelParams& p, float) -> std::string_view {
          if (p.i_sfr_m < -2 || p.i_sfr_m > 2) {
            return "the switch of the Schmidt law must be -2, -1, 0, 1 or 2";
          }
          return {};
        },
        "-2..2",
        "Schmidt law: 0 off, 1 on, 2 on and scaled by (accreted mass)^(1-k_sch); -1, -2 keep "
        "it after the wind",
        "The value is truncated to an integer."),
    keys::integer(
        "i_sfr_t", &ModelParams::i_sfr_t, keys::required, 0,
        [](const ModelParams& p, float) -> std::string_view {
          if (p.i_sfr_t < -2 || p.i_sfr_t > 2) {
            return "the switch of the analytic episode must be -2, -1, 0, 1 or 2";
          }
          return {};
        },
        "-2..2",
        "analytic episode (ANALY): 0 off, 1 constant rate, 2 exponentially decaying; -1, -2 "
        "keep it after the wind",
        "The episode is read from the ANALY section. The value is truncated to an integer."),
    keys::with_history(keys::real(
        "nu_sch", "1/Gyr", &ModelParams::nu_sch, keys::required, 0,
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 ? "the efficiency of the Schmidt law must be 0 or more" : std::string_view();
        },
        ">= 0", "star formation efficiency (unit for k_sch = 1)",
        "The coefficient of the Schmidt law.")),
    keys::real(
        "tau_inf", "Gyr", &ModelParams::tau_inf, keys::required, 0,
        [](const ModelParams&, float v) -> std::string_view {
          return v == 0 ? "the e-folding time of the infall must not be zero" : std::string_view();
        },
        "not 0", "e-folding time of the infall rate"),
    keys::real(
        "m_inf", "mass unit", &ModelParams::m_inf, keys::required, 0,
        [](const ModelParams&, float v) -> std::string_view {
          return !(v > 0) ? "the mass accreted by t_inf is the mass unit of the model and must be "
                            "more than 0"
                          : std::string_view();
        },
        "> 0", "mass accreted by t_inf: the unit of every mass",
        "Every gas and stellar mass of the results is in this unit."),
    keys::real("t_inf", "Gyr", &ModelParams::t_inf, keys::required, 0, nullptr, "> 0",
               "time by which m_inf has been accreted (at most t_win)"),
    keys::real("m_up", "Msun", &ModelParams::m_up, keys::required, 0, nullptr,
               "> 0, at most the IMF's top mass", "lowest initial mass of supernova progenitors"),
    keys::flag("int_flag", &ModelParams::int_flag, keys::required, 0,
               "1: ejecta integrals once per grid step; 0: at every call of the gas integrator "
               "(some hundred times slower)",
               "With 1 the ejecta are integrated for the end of each grid step and interpolated "
               "in between; with 0 at every evaluation of the rate equations, which costs 100 to "
               "400 times as much (more the longer the run). The value is rounded to the "
               "nearest integer."),
    keys::real(
        "f_win", "", &ModelParams::f_win, keys::required, 0,
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 || v > 1
                     ? "the fraction of the ejecta kept after the wind must lie between 0 and 1"
                     : std::string_view();
        },
        "0..1", "fraction of the stellar ejecta kept after the wind"),
    keys::real(
        "Z_inf", "", &ModelParams::Z_inf, keys::optional, 1.0e-7f,
        [](const ModelParams&, float v) -> std::string_view {
          if (v == 0) {
            return "metal-free infall leaves the metals of the gas at exactly 0, a scale the "
                   "integration of the gas cannot work with; use a tiny positive value such as "
                   "1e-7 (the value of a primordial infall, when Z_inf is left out)";
          }
          // The hydrogen X_inf = 1 - Y_inf - Z_inf, Y_inf = 0.23 + 2.5 (Z_inf - 1e-7), 32-bit.
          const float y = 0.23f + 2.5f * (v - 1.0e-7f);
          if (v < 0 || !(1.0f - y - v >= 0.0f)) {
            return "the metal fraction of the infall must lie above 0 and at most 0.22, where "
                   "its hydrogen fraction X_inf = 1 - Y_inf - Z_inf falls to 0";
          }
          return {};
        },
        "> 0, at most 0.22",
        "optional metal fraction of the infall; without it the infall is primordial: "
        "X = 0.77, Y = 0.23, Z = 1e-7",
        "With it Y = 0.23 + 2.5 (Z_inf - 1e-7) and X = 1 - Y - Z_inf. A value of exactly 0 "
        "would leave the metal component without a scale for the integrator's error control "
        "and is refused; use a tiny positive value. Below about 1e-12 the metals are too few "
        "for the 32-bit integration of the gas, and a run may stop in its first steps."),
    keys::with_history(keys::real(
        "infall", "mass unit/Gyr", &ModelParams::infall, keys::optional,
        std::numeric_limits<float>::quiet_NaN(),
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 ? "the infall rate must be 0 or more" : std::string_view();
        },
        ">= 0",
        "infall rate in place of the exponential law A_inf exp(-t/tau_inf): a number, or a "
        "history @file of times [Gyr] and rates",
        "A history is a file of two columns, the time in Gyr and the rate, times ascending from "
        "0 or before to t_fin or after, linear in between; it stops at the wind as the law "
        "does. The accretion-scaled Schmidt law and the total mass use its integral. Without "
        "it the infall is the exponential law of tau_inf, m_inf and t_inf.")),
    keys::with_history(keys::real(
        "eta", "", &ModelParams::eta, keys::optional, 0,
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 ? "the mass-loading factor of the outflow must be 0 or more"
                       : std::string_view();
        },
        ">= 0",
        "mass-loading factor of a continuous outflow: gas of the gas's own composition leaves "
        "at eta times the star formation rate",
        "The outflow removes every element with the gas, for as long as stars form; the total "
        "mass of the results is the accreted mass less what the wind and the outflow removed.")),
    keys::real(
        "m_gas0", "mass unit", &ModelParams::m_gas0, keys::optional, 0,
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 ? "the gas present at t = 0 must be 0 or more" : std::string_view();
        },
        ">= 0", "gas present at t = 0, of the infall's composition",
        "It counts in the total mass of the results beside the accreted mass."),
    keys::integer(
        "i_death", &ModelParams::i_death, keys::optional, 0,
        [](const ModelParams& p, float) -> std::string_view {
          return p.i_death != 0 && p.i_death != 1 ? "the switch of the death rate must be 0 or 1"
                                                  : std::string_view();
        },
        "0 or 1",
        "deaths of a generation: 0 weighted by the tabulated slope of the mass-lifetime "
        "relation; 1 by the exact slope of the interpolated turn-off mass (mass conserved)",
        "With 1 every integral over birth times (ejecta, living stars, supernova rate, "
        "elements) uses the derivative of the turn-off mass that the lifetimes interpolate, so "
        "that a generation returns exactly the mass its dead stars hold, and is split at the "
        "kinks of its integrand (the lifetime nodes, the ends and boundaries of the IMF, m_up), "
        "so that no grid time's value dips. 0 is the classic weighting, a finite difference "
        "over each mass interval put at its mid-point lifetime, which returns 10-20 % more mass "
        "than the tables allow. The default is 0, and 1 for a model that chooses a yield set."),
    keys::real(
        "dt", "Gyr", &ModelParams::dt, keys::optional, std::numeric_limits<float>::quiet_NaN(),
        [](const ModelParams&, float v) -> std::string_view {
          return v <= 0 || v > max_dt ? "the grid step dt must be more than 0 and at most 0.1 Gyr"
                                      : std::string_view();
        },
        "> 0, <= 0.1",
        "spacing of the time grid: left out, 0.99 times the shortest lifetime of the IMF's "
        "stars (3.3 Myr for 100 Msun)",
        "Finer steps are for convergence studies. Coarser steps than the shortest lifetime are "
        "for fits, which can live with errors of some 1e-2 dex: the stars born within a step "
        "that die within it are counted at the star formation rate and metallicity of the "
        "step's start. Up to 0.1 Gyr: beyond, the births within a step that the start of the "
        "step stands for would be the whole life of the massive stars and a tenth of the type "
        "Ia delays."),
    keys::word("mode", &ModelParams::mode, mode_words, "infall, sfr or gas",
               "what the model is given: infall (the infall law or history; the gas follows), "
               "sfr (the star formation rate) or gas (the gas mass)",
               "With sfr the gas mass follows from inverting the Schmidt law, (sfr / "
               "nu_sch)^(1/k_sch); with gas the star formation rate follows from the law. In "
               "both the infall is what the gas equation needs, dM_gas/dt + SFR (1 + eta) less "
               "what the stars return, at the infall's composition; a time at which it would "
               "be negative stops the run. The keys of the infall (tau_inf, m_inf, t_inf, "
               "infall) and m_gas0 are then refused, and so are a wind before t_fin (the gas "
               "given would be blown out), the accretion-scaled law (i_sfr_m 2) and an "
               "analytic episode (a fraction of m_inf); with sfr the law must be on (i_sfr_m "
               "1 or -1, k_sch and nu_sch above 0)."),
    keys::with_history(keys::real(
        "sfr", "mass unit/Gyr", &ModelParams::sfr, keys::optional,
        std::numeric_limits<float>::quiet_NaN(),
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 ? "the star formation rate must be 0 or more" : std::string_view();
        },
        ">= 0", "the star formation rate of mode sfr: a number or a history @file",
        "Required with mode sfr and refused otherwise. The gas at t = 0 is that of its first "
        "value.")),
    keys::with_history(keys::real(
        "m_gas", "mass unit", &ModelParams::m_gas, keys::optional,
        std::numeric_limits<float>::quiet_NaN(),
        [](const ModelParams&, float v) -> std::string_view {
          return v < 0 ? "the gas mass must be 0 or more" : std::string_view();
        },
        ">= 0", "the gas mass of mode gas: a number or a history @file",
        "Required with mode gas and refused otherwise; the gas at t = 0 is its first value.")),
};

inline constexpr std::size_t main_key_count = std::size(main_key_table);

// The index of a MAIN key in the table (compared without trailing blanks, case-sensitive), or -1.
constexpr int main_key_index(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (std::size_t k = 0; k < main_key_count; ++k) {
    if (main_key_table[k].name == name) return static_cast<int>(k);
  }
  return -1;
}

// The number of keys that take a history.
constexpr std::size_t history_key_count() {
  std::size_t n = 0;
  for (const MainKey& key : main_key_table) n += key.takes_history ? 1 : 0;
  return n;
}

// The index of a key that must exist (a compile-time check of its name).
consteval std::size_t key_of(std::string_view name) {
  const int k = main_key_index(name);
  if (k < 0) throw "no such MAIN key";
  return static_cast<std::size_t>(k);
}

// Stores a value in the key's member, in the key's type.
inline void store(ModelParams& p, const MainKey& key, float v) {
  switch (key.type) {
    case KeyType::real:
      p.*key.real = v;
      break;
    case KeyType::integer: {
      // Truncation toward zero; values beyond the 32-bit range saturate.
      std::int32_t n = 0;
      if (!std::isnan(v)) {
        const double t = std::trunc(static_cast<double>(v));
        n = t >= 2147483647.0    ? std::numeric_limits<std::int32_t>::max()
            : t <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                 : static_cast<std::int32_t>(t);
      }
      p.*key.integer = n;
      break;
    }
    case KeyType::flag:
      p.*key.flag = std::round(v) != 0;  // nearest integer, halves away from 0
      break;
  }
}

// The value a key holds, as the model uses it (a switch or flag as its integer).
inline double stored_value(const ModelParams& p, const MainKey& key) {
  switch (key.type) {
    case KeyType::real:
      return p.*key.real;
    case KeyType::integer:
      return p.*key.integer;
    case KeyType::flag:
      return p.*key.flag ? 1.0 : 0.0;
  }
  return 0.0;
}

}  // namespace tavolin::galaxy
