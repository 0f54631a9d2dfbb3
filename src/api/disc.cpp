// A disc of rings over the library's runs: every ring a one-zone run of its own model, the
// migration kernel applied to the rings' stars afterwards.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "api/access.hpp"
#include "api/completed.hpp"
#include "engine/disc.hpp"
#include "galaxy/migration.hpp"
#include "numeric/stops.hpp"
#include "tavolin/tavolin.hpp"
#include "text/error_line.hpp"
#include "text/text_forms.hpp"

namespace tavolin {

// Defined only in this file; the DiscStars constructor builds it once, and everything after that
// only reads it.
struct DiscStars::Kernel {
  galaxy::MigrationKernel kernel;
};

namespace {

// Takes over the ring edges and reads only the fields of `m` that belong to its form. Its errors
// carry no cause line of their own, so both callers run it inside with_cause.
galaxy::MigrationKernel make_kernel(const Migration& m, galaxy::RingEdges rings) {
  using K = galaxy::MigrationKernel;
  switch (m.form) {
    case Migration::Form::identity:
      return K::identity(std::move(rings));
    case Migration::Form::gaussian:
      return K::gaussian(std::move(rings), m.sigma8, m.alpha, m.beta);
    case Migration::Form::sudden:
      return K::sudden(std::move(rings), m.sigma8, m.beta, m.t_mix);
    case Migration::Form::table:
      return K::table(std::move(rings), m.ages, m.p);
    case Migration::Form::sample:
      return K::from_sample(std::move(rings), m.r_birth, m.t_birth, m.r_final, m.t_obs,
                            m.age_edges);
  }
  // Reached only by a value that is none of the enumerators, such as an integer cast to Form.
  numeric::fail("migration: unknown form " + std::to_string(static_cast<int>(m.form)));
}

galaxy::RingEdges edges_of(const std::vector<double>& edges) {
  return with_cause([&] { return galaxy::ring_edges(edges); });
}

std::string radius_text(double r) {
  return text::short_real(static_cast<float>(r));
}

// "ring 3 (R = 3.5 kpc): " before the message of a ring's error, on every stream that shows it.
Error in_ring(const Error& e, std::size_t k, double radius) {
  const std::string prefix =
      "ring " + std::to_string(k) + " (R = " + radius_text(radius) + " kpc): ";
  const std::string what = e.what();
  std::string stream = e.error_stream();
  // The stream may already end with the cause line of `e`. That line is cut off first, so
  // "tavolin: X" becomes "tavolin: ring 3 (R = 3.5 kpc): X" and the cause is not written twice. A
  // stream that ends otherwise is kept whole and the new line is added to it.
  const std::string cause = "tavolin: " + what + "\n";
  if (stream.size() >= cause.size() && stream.ends_with(cause)) {
    stream.resize(stream.size() - cause.size());
  }
  stream += "tavolin: " + prefix + what + "\n";
  return Error(prefix + what, e.console(), stream, e.status());
}

// The elements every ring followed (the first ring's), and the index of one of them.
std::size_t element_of(std::span<const Result* const> rings, const std::string& symbol) {
  // The index found in ring 0 is used on the x_h of every ring, so the rings must follow the same
  // elements in the same order. `rings` must not be empty.
  const std::vector<std::string>& symbols = rings.front()->elements.symbols;
  const auto it = std::find(symbols.begin(), symbols.end(), symbol);
  if (it == symbols.end()) {
    std::string followed;
    for (const std::string& s : symbols) followed += (followed.empty() ? "" : " ") + s;
    numeric::fail("element " + text::printable(symbol) + ": not followed by the rings (they " +
                  "followed " + (followed.empty() ? std::string("no elements") : followed) + ")");
  }
  return static_cast<std::size_t>(it - symbols.begin());
}

// The fractions of weights w at values v in the bins between `edges` (as numpy.histogram: each
// bin holds its lower edge, the last one its upper edge too), added into `counts`.
void add_to_bins(std::span<const double> edges, double v, double w, double* counts) {
  // Written as a negation so that NaN is dropped along with values outside the edges; an infinite
  // value is dropped too, since check_bins lets only finite edges through.
  if (!(v >= edges.front() && v <= edges.back())) return;
  std::size_t b =
      static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin());
  // With edges 0, 1, 2 the value 1 gives position 2 and so bin 1, which holds its lower edge. The
  // value 2 gives position 3, which the minimum brings back to 2, so it also lands in bin 1 and
  // not past the end.
  b = std::min(b, edges.size() - 1) - 1;
  counts[b] += w;
}

// Counts as fractions of their sum; no stars in the bins is refused.
std::vector<double> fractions_of(std::vector<double> counts) {
  double total = 0;
  for (const double c : counts) total += c;
  // Stops a division by zero, and the negation catches a NaN sum as well.
  if (!(total > 0)) {
    numeric::fail(
        "disc mdf: no stars alive at the time asked for lie in the radius range and "
        "inside the bins");
  }
  for (double& c : counts) c /= total;
  return counts;
}

// Equal neighbouring edges are accepted here, unlike in check_points, because binning never
// divides by a bin's width. The callers must run this before add_to_bins, which reads the first
// and last edge without looking at the size.
void check_bins(std::span<const double> edges, const char* name) {
  bool good = edges.size() >= 2;
  for (std::size_t k = 0; good && k < edges.size(); ++k) {
    good = std::isfinite(edges[k]) && (k == 0 || edges[k] >= edges[k - 1]);
  }
  if (!good) {
    numeric::fail(std::string("disc mdf: ") + name +
                  ": give the edges of the bins, two or more finite numbers, ascending");
  }
}

}  // namespace

Migration Migration::identity() {
  // Relies on identity being the form that a default Migration has.
  return {};
}
Migration Migration::gaussian(double sigma8, double alpha, double beta) {
  Migration m;
  m.form = Form::gaussian;
  m.sigma8 = sigma8;
  m.alpha = alpha;
  m.beta = beta;
  return m;
}
Migration Migration::diffusion(double sigma8, double beta) {
  // Diffusion and linear have no form of their own: they are the gaussian with alpha fixed at 0.5
  // and at 1, and make_kernel sees Form::gaussian for both.
  return gaussian(sigma8, 0.5, beta);
}
Migration Migration::linear(double sigma8, double beta) {
  return gaussian(sigma8, 1.0, beta);
}
Migration Migration::sudden(double sigma8, double beta, double t_mix) {
  // Borrows gaussian() to fill sigma8 and beta, then replaces the form. The alpha of 0 is only a
  // filler, as make_kernel does not pass alpha on for this form.
  Migration m = gaussian(sigma8, 0, beta);
  m.form = Form::sudden;
  m.t_mix = t_mix;
  return m;
}
// Only stores the numbers. Like the other forms, a table is not checked until a DiscStars is
// constructed and make_kernel hands it to the kernel.
Migration Migration::table(std::vector<double> ages, std::vector<double> p) {
  Migration m;
  m.form = Form::table;
  m.ages = std::move(ages);
  m.p = std::move(p);
  return m;
}
Migration Migration::sample(std::vector<double> r_birth, std::vector<double> t_birth,
                            std::vector<double> r_final, double t_obs,
                            std::vector<double> age_edges) {
  Migration m;
  m.form = Form::sample;
  m.r_birth = std::move(r_birth);
  m.t_birth = std::move(t_birth);
  m.r_final = std::move(r_final);
  m.t_obs = t_obs;
  m.age_edges = std::move(age_edges);
  return m;
}

double ring_area(double r_in, double r_out) {
  // A ring from 3 to 4 has the area pi * (16 - 9), about 21.99.
  return std::numbers::pi * (r_out * r_out - r_in * r_in);
}

void check_ring_edges(const std::vector<double>& edges) {
  // The rings are thrown away; the call is made for the error it raises on bad edges.
  edges_of(edges);
}

// A rate per area of nu_sigma * (M / area)^k_sch, multiplied by the area, is nu_sigma * area^(1 -
// k_sch) * M^k_sch; this returns the factor before M^k_sch. For k_sch = 1 the area drops out, and
// for k_sch = 1.4 an area of 10 gives nu_sigma * 0.398.
double ring_nu_sch(double nu_sigma, double k_sch, double area) {
  return nu_sigma * std::pow(area, 1.0 - k_sch);
}

Disc Disc::from_law(std::vector<double> edges,
                    const std::function<Model(double radius, double area)>& ring,
                    Migration migration) {
  Disc disc;
  // The edges are checked before the first call of `ring`, so the callback is never asked for a
  // model of a bad ring. `rings` is built from a const reference, which leaves `edges` whole to be
  // moved into the disc afterwards.
  const galaxy::RingEdges rings = edges_of(edges);
  for (std::size_t k = 0; k < rings.size(); ++k) {
    disc.rings.push_back(ring(rings.centre(k), rings.area(k)));
  }
  disc.edges = std::move(edges);
  disc.migration = std::move(migration);
  return disc;
}

// Keeps its own copy of the ring models and a share in the stellar data, so it does not depend on
// `disc` living on. A thread count below 1 is raised to 1 here without an error. The number of
// models is compared with the rings before these are moved into the kernel, since `rings` must not
// be read after that.
DiscStars::DiscStars(const Disc& disc, std::shared_ptr<const StellarData> data, int threads)
    : models_(disc.rings), data_(std::move(data)), threads_(std::max(threads, 1)) {
  galaxy::RingEdges rings = edges_of(disc.edges);
  if (disc.rings.size() != rings.size()) {
    throw text::with_cause_line(Error::failure("disc: " + std::to_string(disc.rings.size()) +
                                               " ring models for the " +
                                               std::to_string(rings.size()) + " rings between " +
                                               std::to_string(disc.edges.size()) + " edges"));
  }
  kernel_ = std::make_shared<const Kernel>(
      Kernel{with_cause([&] { return make_kernel(disc.migration, std::move(rings)); })});
}

const std::vector<double>& DiscStars::edges() const {
  // The constructor moved the rings into the kernel, so the geometry is read back from there, here
  // and in the three methods below.
  return kernel_->kernel.rings().edges;
}
std::size_t DiscStars::size() const {
  return kernel_->kernel.size();
}
double DiscStars::radius(std::size_t ring) const {
  return kernel_->kernel.rings().centre(ring);
}
double DiscStars::area(std::size_t ring) const {
  return kernel_->kernel.rings().area(ring);
}

namespace {

// The time a question asks about: the end of the rings' runs for NaN.
float time_of(std::span<const Result* const> rings, float t) {
  // NaN stands for a time that was not given, and the end of ring 0 then serves for all rings. An
  // infinite time is refused, but a finite one beyond the run is let through. Call check_rings
  // first, since ring 0 is read without a test.
  if (std::isnan(t)) return rings.front()->history.t.back();
  if (!std::isfinite(t)) {
    numeric::fail("disc: t = " + text::short_real(t) + ": the time must be a finite number");
  }
  return t;
}

// A history column at the time t, linear between grid times, the end values held outside.
double at_time(const std::vector<float>& t, const std::vector<float>& v, float time) {
  // The two early returns keep k between 1 and the last index, so that t[k - 1] and t[k] both
  // exist. NaN would pass both tests and put k one past the end, which is why time_of has to
  // replace it first. With t = 0, 1, 2 and v = 10, 20, 40, the time 1.5 gives k = 2 and 20 + 20 *
  // 0.5 = 30.
  if (time <= t.front()) return v.front();
  if (time >= t.back()) return v.back();
  const std::size_t k =
      static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), time) - t.begin());
  const double t0 = t[k - 1], t1 = t[k];
  if (!(t1 > t0)) return v[k];
  return v[k - 1] + (static_cast<double>(v[k]) - v[k - 1]) * (time - t0) / (t1 - t0);
}

// Returns a pointer into `r`, good only while that result lives unchanged, or null for an unknown
// key. The fixed names are tried first, then X_H and M_X for each element the ring followed.
const std::vector<float>* history_column(const Result& r, std::string_view key) {
  const History& h = r.history;
  const std::pair<std::string_view, const std::vector<float>*> columns[] = {
      {"sfr", &h.sfr},         {"zeta", &h.zeta},     {"mgas", &h.mgas},      {"mgas_h", &h.mgas_h},
      {"mgas_he", &h.mgas_he}, {"mgas_z", &h.mgas_z}, {"mstar", &h.mstar},    {"mtot", &h.mtot},
      {"snr", &h.snr},         {"sfr_an", &h.sfr_an}, {"outflow", &h.outflow}};
  for (const auto& [name, column] : columns) {
    if (name == key) return column;
  }
  const Elements& el = r.elements;
  for (std::size_t e = 0; e < el.symbols.size(); ++e) {
    if (key == el.symbols[e] + "_H") return &el.x_h[e];
    if (key == "M_" + el.symbols[e]) return &el.mass[e];
  }
  return nullptr;
}

}  // namespace

// Every question put to the rings calls this first: the code after it uses one index for the
// results, the models and the kernel's rings, and would run past an end if the counts differed.
void DiscStars::check_rings(std::span<const Result* const> rings) const {
  if (rings.size() != size()) {
    numeric::fail("disc: " + std::to_string(rings.size()) + " ring results for a disc of " +
                  std::to_string(size()) + " rings");
  }
}

// w[q][k] is the weight of the stars born in ring q at its grid time k that are alive at t_now,
// before any migration: their mass if `mass` is set, else their number between m_lo and m_hi. Each
// ring is weighed with the IMF of its own model, so the results must come in the order of the
// disc's rings.
std::vector<std::vector<double>> DiscStars::living(std::span<const Result* const> rings,
                                                   float t_now, bool mass, double m_lo,
                                                   double m_hi) const {
  // The negation also refuses NaN limits, while equal limits pass. The interval is not checked for
  // masses, where profile passes 0 and 0.
  if (!mass && !(m_lo <= m_hi)) {
    numeric::fail("disc: the mass interval " + text::short_real(static_cast<float>(m_lo)) + " to " +
                  text::short_real(static_cast<float>(m_hi)) + " is empty");
  }
  const stars::LifetimeTable& lifetimes = Access::tables(*data_).lifetimes;
  std::vector<std::vector<double>> w(rings.size());
  for (std::size_t q = 0; q < rings.size(); ++q) {
    const History& h = rings[q]->history;
    w[q] = engine::living_by_birth(Access::definition(models_[q]).imf, lifetimes, h.t, h.sfr,
                                   h.zeta, t_now, {mass, m_lo, m_hi});
  }
  return w;
}

std::vector<double> DiscStars::profile(std::span<const Result* const> rings, std::string_view key,
                                       float t) const {
  return with_cause([&] {
    check_rings(rings);
    const float time = time_of(rings, t);
    std::vector<double> out(rings.size());
    // "living" and "living_born" start from the same weights. The first sends them through the
    // migration kernel and gives the mass by the ring where the stars are now; the second sums
    // them where they were born, so comparing the two shows what migration moved.
    if (key == "living" || key == "living_born") {
      const std::vector<std::vector<double>> w = living(rings, time, true, 0, 0);
      if (key == "living") {
        // These spans look into the rings' own time grids without copying them, so the results
        // must stay in place until the call returns.
        std::vector<std::span<const float>> times;
        for (const Result* r : rings) times.emplace_back(r->history.t);
        return engine::migrated_by_ring(kernel_->kernel, times, w, time, threads_);
      }
      for (std::size_t q = 0; q < rings.size(); ++q) {
        for (const double v : w[q]) out[q] += v;
      }
      return out;
    }
    for (std::size_t q = 0; q < rings.size(); ++q) {
      const std::vector<float>* column = history_column(*rings[q], key);
      if (column == nullptr) {
        numeric::fail("disc profile: " + text::printable(key) +
                      ": no such column of the rings' histories (sfr, zeta, mgas, mgas_h, "
                      "mgas_he, mgas_z, mstar, mtot, snr, sfr_an, outflow, X_H and M_X of an "
                      "element followed, living, living_born)");
      }
      // Each ring is interpolated on its own time grid, so the rings need not share one here.
      out[q] = at_time(rings[q]->history.t, *column, time);
    }
    return out;
  });
}

// Overwrites w. It must hold the unmigrated weights from living() when it comes in, and holds what
// mdf and mdf2d put into their bins when it goes out, so it cannot serve as birth weights again.
// `share` carries the radius range, one entry of it going to the kernel for each ring.
void DiscStars::weights_in_range(std::span<const Result* const> rings,
                                 std::vector<std::vector<double>>& w, double r_lo, double r_hi,
                                 float t_now) const {
  const std::vector<double> share = engine::rings_in_range(kernel_->kernel.rings(), r_lo, r_hi);
  std::vector<std::span<const float>> times;
  for (const Result* r : rings) times.emplace_back(r->history.t);
  engine::migrate_into(kernel_->kernel, times, w, t_now, share, threads_);
}

std::vector<double> DiscStars::mdf(std::span<const Result* const> rings, double r_lo, double r_hi,
                                   std::span<const double> bins, const std::string& element,
                                   float t_now, double m_lo, double m_hi, double z_sun) const {
  return with_cause([&] {
    check_rings(rings);
    check_bins(bins, "bins");
    const float time = time_of(rings, t_now);
    // The 0 is only a filler: with no element named, the values come from zeta and e is not read.
    const std::size_t e = element.empty() ? 0 : element_of(rings, element);
    // z_sun is only divided by on the zeta path, so a bad value is no error when an element is
    // named.
    if (element.empty() && !(z_sun > 0 && std::isfinite(z_sun))) {
      numeric::fail("disc mdf: z_sun = " + text::short_real(static_cast<float>(z_sun)) +
                    ": the solar metallicity must be positive");
    }
    std::vector<std::vector<double>> w = living(rings, time, false, m_lo, m_hi);
    weights_in_range(rings, w, r_lo, r_hi, time);
    std::vector<double> counts(bins.size() - 1, 0.0);
    for (std::size_t q = 0; q < rings.size(); ++q) {
      const Result& r = *rings[q];
      for (std::size_t k = 0; k < w[q].size(); ++k) {
        // Passes over birth times that add no stars, and a NaN weight too.
        if (!(w[q][k] > 0)) continue;
        // With no element the value is the logarithm of the metallicity over the solar one: zeta =
        // 0.007 and z_sun = 0.014 give log10(0.5) = -0.301. A zeta of 0 gives minus infinity,
        // which add_to_bins drops.
        const double v = element.empty()
                             ? std::log10(static_cast<double>(r.history.zeta[k]) / z_sun)
                             : static_cast<double>(r.elements.x_h[e][k]);
        add_to_bins(bins, v, w[q][k], counts.data());
      }
    }
    // Stars outside the bins were never counted, so the fractions are of the stars inside the bins
    // and add up to 1 there, not over the whole radius range.
    return fractions_of(std::move(counts));
  });
}

std::vector<double> DiscStars::mdf2d(std::span<const Result* const> rings, double r_lo, double r_hi,
                                     std::span<const double> x_bins, std::span<const double> y_bins,
                                     const std::string& x, const std::string& y, float t_now,
                                     double m_lo, double m_hi) const {
  return with_cause([&] {
    check_rings(rings);
    check_bins(x_bins, "x_bins");
    check_bins(y_bins, "y_bins");
    const float time = time_of(rings, t_now);
    const std::size_t ex = element_of(rings, x), ey = element_of(rings, y);
    std::vector<std::vector<double>> w = living(rings, time, false, m_lo, m_hi);
    weights_in_range(rings, w, r_lo, r_hi, time);
    // The counts lie in one flat array, the y bins of one x bin next to each other: x bin i and y
    // bin j are at i * ny + j. With 4 y bins, x bin 2 and y bin 1 are at 9.
    const std::size_t ny = y_bins.size() - 1;
    std::vector<double> counts((x_bins.size() - 1) * ny, 0.0);
    std::vector<double> column(ny);
    for (std::size_t q = 0; q < rings.size(); ++q) {
      const Elements& el = rings[q]->elements;
      for (std::size_t k = 0; k < w[q].size(); ++k) {
        if (!(w[q][k] > 0)) continue;
        const double vx = el.x_h[ex][k];
        // The y axis is not [Y/H] but [Y/X], found as [Y/H] - [X/H]: with -0.1 and -0.5 it is 0.4.
        // The y bins have to be given in that ratio.
        const double vy = static_cast<double>(el.x_h[ey][k]) - vx;
        // add_to_bins only tests the y value, so x has to be tested here, before i is used as an
        // offset into the counts. The bin is then found by the same rule as there, with the last
        // upper edge included.
        if (!(vx >= x_bins.front() && vx <= x_bins.back())) continue;
        std::size_t i = static_cast<std::size_t>(
            std::upper_bound(x_bins.begin(), x_bins.end(), vx) - x_bins.begin());
        i = std::min(i, x_bins.size() - 1) - 1;
        add_to_bins(y_bins, vy, w[q][k], counts.data() + i * ny);
      }
    }
    return fractions_of(std::move(counts));
  });
}

std::vector<DiscStar> DiscStars::sample_stars(std::span<const Result* const> rings, std::size_t n,
                                              std::uint64_t seed, float t_now, double m_lo,
                                              double m_hi) const {
  return with_cause([&] {
    check_rings(rings);
    const float time = time_of(rings, t_now);
    // These weights stay by birth ring and do not go through weights_in_range: mock_stars is given
    // the kernel itself, and each star it draws comes with both its birth ring and its present
    // one.
    const std::vector<std::vector<double>> w = living(rings, time, false, m_lo, m_hi);
    std::vector<std::span<const float>> times;
    for (const Result* r : rings) times.emplace_back(r->history.t);
    const std::vector<engine::MockStar> drawn =
        engine::mock_stars(kernel_->kernel, times, w, time, n, seed);
    std::vector<DiscStar> out(drawn.size());
    for (std::size_t s = 0; s < drawn.size(); ++s) {
      const engine::MockStar& d = drawn[s];
      // A star keeps the composition of the gas it was born from, so its birth time, zeta and
      // abundances are all read from the birth ring at the index d.birth, never from the ring it
      // is in now. Its x_h follows the order of that ring's elements.symbols.
      const Result& r = *rings[d.ring_birth];
      DiscStar& star = out[s];
      star.ring_birth = d.ring_birth;
      star.ring_now = d.ring_now;
      star.t_birth = r.history.t[d.birth];
      star.r_birth = d.r_birth;
      star.r_now = d.r_now;
      star.zeta = r.history.zeta[d.birth];
      for (const std::vector<float>& x_h : r.elements.x_h) star.x_h.push_back(x_h[d.birth]);
    }
    return out;
  });
}

std::vector<double> DiscResult::profile(std::string_view key, float t) const {
  return stars.profile(ring_results(), key, t);
}
std::vector<double> DiscResult::mdf(double r_lo, double r_hi, std::span<const double> bins,
                                    const std::string& element, float t_now, double m_lo,
                                    double m_hi) const {
  // z_sun is not passed, so the default of DiscStars::mdf holds. In the same way mdf2d and
  // sample_stars below leave the mass limits at their defaults.
  return stars.mdf(ring_results(), r_lo, r_hi, bins, element, t_now, m_lo, m_hi);
}
std::vector<double> DiscResult::mdf2d(double r_lo, double r_hi, std::span<const double> x_bins,
                                      std::span<const double> y_bins, const std::string& x,
                                      const std::string& y, float t_now) const {
  return stars.mdf2d(ring_results(), r_lo, r_hi, x_bins, y_bins, x, y, t_now);
}
std::vector<DiscStar> DiscResult::sample_stars(std::size_t n, std::uint64_t seed,
                                               float t_now) const {
  return stars.sample_stars(ring_results(), n, seed, t_now);
}

// The pointers look into `rings` and are good only until that vector changes or the result goes
// away. The methods above ask for a new list at every call and do not keep it.
std::vector<const Result*> DiscResult::ring_results() const {
  std::vector<const Result*> out;
  for (const Result& r : rings) out.push_back(&r);
  return out;
}

// The run of one ring, as the threads of a disc call it. In a named namespace with its members
// inline, so that its type description is shared read-only data, not an object of the library.
namespace disc_runs {

// Holds plain pointers and owns nothing: run_disc keeps all they point to alive until the runs are
// over. Each call writes only results[k], so the threads never share an element, provided that the
// array has its full size beforehand.
struct RingRun {
  const Disc* disc;
  const StellarData* data;
  const DiscStars* stars;
  Result* results;
  bool every_grid_time;
  void operator()(std::size_t k) const {
    try {
      RunOptions options;
      options.every_grid_time = every_grid_time;
      results[k] = run(disc->rings[k], *data, options);
    } catch (const Error& e) {
      throw in_ring(e, k, stars->radius(k));
    }
  }
};

}  // namespace disc_runs

namespace {

// Where x falls among ascending points: the lower point and the weight of the upper one, held
// at the ends.
std::pair<std::size_t, double> bracket(const std::vector<double>& points, double x) {
  // Fewer than two points, a value at or below the first, and NaN all give the first point alone.
  // For points 2, 4, 8 the value 5 gives {1, 0.25}, and 8 or more gives {1, 1.0}, the last point
  // by way of the last interval.
  if (points.size() < 2 || !(x > points.front())) return {0, 0.0};
  if (!(x < points.back())) return {points.size() - 2, 1.0};
  const std::size_t k =
      static_cast<std::size_t>(std::upper_bound(points.begin(), points.end(), x) - points.begin()) -
      1;
  return {k, (x - points[k]) / (points[k + 1] - points[k])};
}

// Strictly ascending, because bracket divides by the gap between neighbours. A single point is
// accepted and makes the speed constant in that direction.
void check_points(const std::vector<double>& points, const char* name) {
  bool good = !points.empty();
  for (std::size_t k = 0; good && k < points.size(); ++k) {
    good = std::isfinite(points[k]) && (k == 0 || points[k] > points[k - 1]);
  }
  if (!good) {
    numeric::fail(std::string("radial flow table: ") + name +
                  ": give one or more finite numbers, strictly ascending");
  }
}

}  // namespace

// The speeds of a radial flow, as the threads of a disc call them. In a named namespace with
// their members inline, so that their type descriptions are shared read-only data, not objects
// of the library.
namespace flow_speeds {

struct Constant {
  double v;
  double operator()(double, double) const { return v; }
};

// The speeds are stored time by time: the one at time index a and radius index e is v[a * nr + e].
// RadialFlow::table checks the sizes and the order of the points before it builds one, and the
// call operator relies on that.
struct Table {
  std::vector<double> radii, times, v;
  double operator()(double r, double t) const {
    const std::size_t nr = radii.size();
    const auto [a, u] = bracket(times, t);
    const auto [e, w] = bracket(radii, r);
    const auto at = [&](std::size_t ta, std::size_t re) {
      // With a single time or radius, bracket gives index 0 and the lines below still ask for
      // index 1. The minimum turns that into the only point there is, where it would otherwise
      // read a wrong entry or run past the end.
      return v[std::min(ta, times.size() - 1) * nr + std::min(re, nr - 1)];
    };
    // Interpolates along the radius at both times, then between the times. With radii 4, 8, times
    // 0, 10 and speeds 1, 3, 5, 7, the point r = 5, t = 5 has w = 0.25 and u = 0.5, so lo = 1.5,
    // hi = 5.5 and the speed is 3.5.
    const double lo = at(a, e) + w * (at(a, e + 1) - at(a, e));
    const double hi = at(a + 1, e) + w * (at(a + 1, e + 1) - at(a + 1, e));
    return lo + u * (hi - lo);
  }
};

}  // namespace flow_speeds

RadialFlow RadialFlow::constant(double v, double outer_sigma) {
  RadialFlow f;
  f.v = flow_speeds::Constant{v};
  f.outer_sigma = outer_sigma;
  return f;
}

RadialFlow RadialFlow::table(std::vector<double> radii, std::vector<double> times,
                             std::vector<double> v, double outer_sigma) {
  // All checks come before the vectors are moved into the table, since the messages still read
  // them. The size is tested before the loop, which keeps k / radii.size() a valid time index.
  with_cause([&] {
    check_points(radii, "radii");
    check_points(times, "times");
    if (v.size() != radii.size() * times.size()) {
      numeric::fail("radial flow table: " + std::to_string(v.size()) + " speeds for " +
                    std::to_string(times.size()) + " times and " + std::to_string(radii.size()) +
                    " radii (give one speed for every time and radius)");
    }
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (!std::isfinite(v[k])) {
        // k is taken apart as the table is laid out: with 3 radii, k = 7 is time 2 and radius 1.
        numeric::fail("radial flow table: the speed at t = " +
                      text::short_real(static_cast<float>(times[k / radii.size()])) +
                      " Gyr, R = " + text::short_real(static_cast<float>(radii[k % radii.size()])) +
                      " kpc is not a finite number");
      }
    }
  });
  RadialFlow f;
  f.outer_sigma = outer_sigma;
  f.v = flow_speeds::Table{std::move(radii), std::move(times), std::move(v)};
  return f;
}

double DiscLedger::imbalance() const {
  // The mass found at the end over the mass expected, minus 1, so 0 is an exact balance. With held
  // = 100, boundary_out = 5 and boundary_in = 2 the rings should hold 97; finding 97.97 gives
  // 0.01.
  return (gas + stars + remnants) / (held - boundary_out + boundary_in) - 1.0;
}

DiscLedger DiscResult::ledger() const {
  DiscLedger l;
  for (const Result& r : rings) {
    const History& h = r.history;
    // Takes the last grid time of each ring. `held` sums mtot, and what crossed the disc's
    // boundary is kept apart so that imbalance() can correct for it.
    l.gas += h.mgas.back();
    l.stars += h.mstar.back();
    l.remnants += h.mrem.back();
    l.held += h.mtot.back();
  }
  l.boundary_out = boundary_out;
  l.boundary_in = boundary_in;
  return l;
}

namespace {

// The rings of a disc in the full coupling, advanced together.
std::vector<Result> run_coupled(const Disc& disc, const StellarData& data,
                                const DiscOptions& options, const DiscStars& stars,
                                double& boundary_out, double& boundary_in) {
  // Works in three stages: each ring is checked and its run built, all the runs are advanced
  // together by the engine, and then each is finished into a Result. Errors get their ring's
  // prefix at every stage, and the two boundary references are only written once the advance has
  // succeeded.
  const std::size_t n = disc.rings.size();
  if (options.age_bins < 2) {
    throw text::with_cause_line(Error::failure("age_bins = " + std::to_string(options.age_bins) +
                                               ": the full coupling needs 2 age bins or more"));
  }
  const Access::Tables& tables = Access::tables(data);
  // Sized once and declared before `runs`, so that settings[k] stays in place for as long as the
  // run built from it.
  std::vector<engine::RunSettings> settings(n);
  std::vector<std::unique_ptr<engine::SteppedRun>> runs(n);
  std::vector<engine::SteppedRun*> order(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Model& m = disc.rings[k];
    try {
      if (m.value("int_flag") != 1) {
        throw text::with_cause_line(Error::failure(
            m.file_name() +
            ": int_flag = " + text::short_real(static_cast<float>(m.value("int_flag"))) +
            ": a ring of a disc in the full coupling takes its ejecta once per step (int_flag 1)"));
      }
      // The tabulated slope of the classic weighting returns more than the dying stars hold, by
      // an amount that depends on how the birth times are cut: its ejecta split by age do not
      // add up to its own (by up to a tenth).
      if (m.value("i_death") != 1) {
        throw text::with_cause_line(Error::failure(
            m.file_name() +
            ": i_death = " + text::short_real(static_cast<float>(m.value("i_death"))) +
            ": a ring of a disc in the full coupling weights the deaths exactly (i_death 1): the "
            "classic weighting's ejecta split by the stars' age do not add up to its own"));
      }
      // A ring given its gas or its star formation rate takes in whatever infall holds that
      // history: the gas that flows in from its neighbours and the ejecta that migrated stars
      // return would be absorbed into that infall, not followed.
      if (const double mode = m.value("mode"); mode != static_cast<double>(galaxy::mode_infall)) {
        throw text::with_cause_line(Error::failure(
            m.file_name() +
            ": mode = " + std::string(galaxy::mode_words[static_cast<std::size_t>(mode)]) +
            ": a ring of a disc in the full coupling is given its infall (mode infall): with its "
            "gas or star formation rate given, what the other rings send it would not be "
            "followed"));
      }
      settings[k] = ring_settings(m, data, options.every_grid_time);
      // Only the constructor is wrapped: the refusals thrown directly in this block already carry
      // their cause line, which in_ring then replaces with the prefixed one.
      with_cause([&] {
        runs[k] = std::make_unique<engine::SteppedRun>(Access::definition(m), tables.lifetimes,
                                                       tables.ejecta, settings[k]);
      });
      // The grids are compared by their number of times and their second time alone. The second
      // time is only asked for when there is more than one. Ring 0 is built first, so runs[0]
      // exists for every k.
      if (runs[k]->grid_times() != runs[0]->grid_times() ||
          (runs[k]->grid_times() > 1 && runs[k]->grid_time(2) != runs[0]->grid_time(2))) {
        throw text::with_cause_line(Error::failure(
            m.file_name() + ": its grid of " + std::to_string(runs[k]->grid_times()) +
            " times is not that of ring 0 (" + std::to_string(runs[0]->grid_times()) +
            "): the rings of a disc in the full coupling step together (give them one IMF mass "
            "range, or one dt)"));
      }
    } catch (const Error& e) {
      throw in_ring(e, k, stars.radius(k));
    }
    // The engine gets plain pointers in ring order, while `runs` keeps the ownership.
    order[k] = runs[k].get();
  }
  const galaxy::MigrationKernel kernel =
      with_cause([&] { return make_kernel(disc.migration, edges_of(disc.edges)); });
  const double t_fin = disc.rings.front().value("t_fin");
  engine::CoupledDisc c;
  c.kernel = &kernel;
  // The upper end is at least 0.02, which keeps it above the lower end of 0.01 even for a very
  // short run: t_fin = 0.005 gives ages from 0.01 to 0.02. Taking t_fin from ring 0 is enough, as
  // run_disc has refused rings that end at different times.
  c.age_edges = engine::age_bin_edges(static_cast<std::size_t>(options.age_bins), 0.01,
                                      std::max(t_fin, 0.02));
  const engine::Deposits deposits =
      engine::deposit_shares(kernel, c.age_edges, t_fin, options.threads);
  c.deposits = &deposits;
  // Declared outside the condition because `c` only stores its address. The kernel and the
  // deposits are held by pointer too, and all three must outlive the call of engine::run_coupled.
  engine::RadialFlow flow;
  if (disc.flow) {
    flow.v = disc.flow->v;
    flow.outer_sigma = disc.flow->outer_sigma;
    c.flow = &flow;
  }
  c.threads = options.threads;
  const engine::CoupledOutcome outcome = engine::run_coupled(order, c);
  // The engine hands a failure back as a stored exception with the index of its ring. It is
  // rethrown here to learn its type: an Error gets a cause line and then the ring's prefix, in
  // that order because in_ring looks for the cause line at the end of the stream. Other exceptions
  // pass on to run_disc.
  if (outcome.failure) {
    try {
      std::rethrow_exception(outcome.failure);
    } catch (const Error& e) {
      throw in_ring(text::with_cause_line(e), outcome.failed_ring,
                    stars.radius(outcome.failed_ring));
    }
  }
  boundary_out = outcome.boundary_out;
  boundary_in = outcome.boundary_in;
  std::vector<Result> results(n);
  for (std::size_t k = 0; k < n; ++k) {
    try {
      results[k] = result_of(with_cause([&] { return runs[k]->finish(); }));
    } catch (const Error& e) {
      throw in_ring(e, k, stars.radius(k));
    }
    // Frees this ring's run as soon as its result is made, so that the runs and the results of all
    // the rings are not held in full at once.
    runs[k].reset();
  }
  return results;
}

}  // namespace

DiscResult run_disc(const Disc& disc, std::shared_ptr<const StellarData> data,
                    const DiscOptions& options) {
  // Has to come before the DiscStars is built, as its constructor would raise the count to 1 and
  // hide the mistake.
  if (options.threads < 1) {
    throw text::with_cause_line(Error::failure("threads = " + std::to_string(options.threads) +
                                               ": a disc needs at least one thread"));
  }
  // Built before the rings are looked at: it checks the edges and the number of models, and the
  // refusals below need its radii for their messages.
  DiscStars stars(disc, data, options.threads);
  // A ring's wind would blow its gas out of the disc at once; the rings end together.
  const std::size_t n = disc.rings.size();
  for (std::size_t k = 0; k < n; ++k) {
    const Model& m = disc.rings[k];
    // Never returns, so only the first failing check of the first failing ring is reported.
    const auto refuse = [&](const std::string& why) {
      throw in_ring(text::with_cause_line(Error::failure(m.file_name() + ": " + why)), k,
                    stars.radius(k));
    };
    if (m.value("t_win") < m.value("t_fin")) {
      refuse("t_win = " + text::short_real(static_cast<float>(m.value("t_win"))) +
             " comes before t_fin = " + text::short_real(static_cast<float>(m.value("t_fin"))) +
             ": a ring of a disc cannot blow its gas out with the wind (t_win must be t_fin or "
             "later); eta gives it an outflow");
    }
    // An exact comparison: the values must be the same number, not merely close.
    if (m.value("t_fin") != disc.rings.front().value("t_fin")) {
      refuse("t_fin = " + text::short_real(static_cast<float>(m.value("t_fin"))) +
             ": the rings of a disc end together, at the t_fin of ring 0 (" +
             text::short_real(static_cast<float>(disc.rings.front().value("t_fin"))) + ")");
    }
  }
  if (disc.flow && disc.coupling != Disc::Coupling::full) {
    throw text::with_cause_line(
        Error::failure("disc: a radial flow of the gas needs the full coupling"));
  }
  // A flow can be there without a speed function, if it was made by neither constant() nor
  // table(). It is refused here, before the engine could come to call it.
  if (disc.flow && !disc.flow->v) {
    throw text::with_cause_line(Error::failure("disc: the radial flow has no speed"));
  }
  // With identity migration and no flow the rings have nothing to exchange, so even a disc that
  // asks for the full coupling goes on to the independent runs below. The demands of run_coupled
  // on age_bins, int_flag, i_death and mode then do not apply.
  if (disc.coupling == Disc::Coupling::full &&
      (disc.migration.form != Migration::Form::identity || disc.flow)) {
    double out = 0, in = 0;
    std::vector<Result> results;
    try {
      results = run_coupled(disc, *data, options, stars, out, in);
    } catch (const std::bad_alloc&) {
      throw text::with_cause_line(Error::failure("disc: out of memory for the rings' runs"));
    }
    // `stars` is moved into the result here and must not be used after this; run_coupled, which
    // reads its radii for error messages, has finished by now.
    DiscResult r{std::move(results), std::move(stars)};
    r.boundary_out = out;
    r.boundary_in = in;
    return r;
  }
  // Given its full size before the threads start, because each of them writes straight into its
  // own element. The vector must not grow or move while they run.
  std::vector<Result> results(n);
  try {
    engine::for_each_ring(
        n, options.threads,
        disc_runs::RingRun{&disc, data.get(), &stars, results.data(), options.every_grid_time});
  } catch (const std::bad_alloc&) {
    throw text::with_cause_line(Error::failure("disc: out of memory for the rings' results"));
  }
  // Independent rings send nothing across the disc's boundary, so the boundary amounts are left as
  // a new DiscResult has them.
  return DiscResult{std::move(results), std::move(stars)};
}

}  // namespace tavolin
