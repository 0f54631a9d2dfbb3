// Radial migration of stars in a disc of rings: the probability P(j | q, age) that a star born in
// ring q is found in ring j at the age `age`. Stars keep their birth composition, so every
// quantity linear in a population (its living mass, its stars in a mass range, its metallicity
// distribution) needs only this marginal kernel, not the stars' paths. Radii in kpc, ages in
// Gyr. A kernel is immutable once made; its rows sum to 1 over the rings.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tavolin::galaxy {

// The rings of a disc: annuli between ascending edges (kpc), the first at 0 or more.
struct RingEdges {
  std::vector<double> edges;  // n + 1 radii for n rings

  std::size_t size() const { return edges.size() - 1; }
  // The mid-radius of ring j: where its stars are born and where a ring's radius is quoted.
  double centre(std::size_t j) const { return 0.5 * (edges[j] + edges[j + 1]); }
  // The annulus's area, kpc^2.
  double area(std::size_t j) const;
  double width(std::size_t j) const { return edges[j + 1] - edges[j]; }
};

// The edges checked: two or more finite radii, strictly ascending, the first 0 or more; a failure
// names the edge ("ring edges: edge 3 = 2.5 does not lie beyond edge 2 = 3").
RingEdges ring_edges(std::vector<double> edges);

class MigrationKernel {
 public:
  enum class Form { identity, gaussian, sudden, table };

  // Every star stays in its birth ring.
  static MigrationKernel identity(RingEdges rings);
  // A Gaussian in radius about the birth ring's centre R_b of width
  //   sigma(age, R_b) = sigma8 (age / 8 Gyr)^alpha (R_b / 8 kpc)^beta  (kpc),
  // truncated to the rings (from the first edge, normally 0, to the last, R_max) and
  // renormalised: a ring's share is the Gaussian's integral over its annulus. alpha = 0.5 is
  // diffusion (sigma ~ sqrt(age)), alpha = 1 a displacement growing linearly with age. sigma8
  // and alpha 0 or more, beta finite; a width of 0 is the identity.
  static MigrationKernel gaussian(RingEdges rings, double sigma8, double alpha, double beta);
  // Sudden migration: each star jumps once, at an age spread evenly over (0, t_mix) Gyr, to a
  // radius drawn from the Gaussian of width sigma8 (R_b / 8 kpc)^beta. At the age `age` the share
  // min(age / t_mix, 1) has jumped, the rest is still in its birth ring. t_mix > 0.
  static MigrationKernel sudden(RingEdges rings, double sigma8, double beta, double t_mix);
  // A table: ages (Gyr, strictly ascending, 0 or more) and for each an n x n matrix, flat with
  // p[(a * n + q) * n + j] = P(j | q, ages[a]); each row is normalised to 1 (its entries finite
  // and 0 or more, not all 0). Linear in age between the ages, held at the end ones outside them.
  static MigrationKernel table(RingEdges rings, std::vector<double> ages, std::vector<double> p);
  // A table built from a sample of stars (an analogue of a simulated disc): each star's birth
  // radius, birth time and radius at the time t_obs (kpc, Gyr). Its stars are counted by birth
  // ring, final ring and age t_obs - t_birth in the bins between age_edges (ascending, 0 or
  // more); a bin's row of P stands at the bin's middle age. Stars born or found outside the rings
  // are left out, as the truncation of the Gaussian leaves them out; a birth ring and age bin
  // without stars takes the row of the nearest age bin of the same ring that has stars, a birth
  // ring without any keeps its stars in place. Arrays of unequal length, a value that is not a
  // finite number, a star born after t_obs or an age outside the bins are refused, naming the
  // star.
  static MigrationKernel from_sample(RingEdges rings, std::span<const double> r_birth,
                                     std::span<const double> t_birth,
                                     std::span<const double> r_final, double t_obs,
                                     std::vector<double> age_edges);

  Form form() const { return form_; }
  const RingEdges& rings() const { return rings_; }
  std::size_t size() const { return rings_.size(); }

  // P(j | q, age) for the rings j_lo <= j < j_hi, into p[j - j_lo] (a span of at least
  // j_hi - j_lo values). A negative age counts as 0. Allocates nothing.
  void row(std::size_t q, double age, std::size_t j_lo, std::size_t j_hi,
           std::span<double> p) const;
  // The width of the Gaussian (or of the sudden jump) at the age for birth ring q; 0 for a table
  // or the identity.
  double sigma(std::size_t q, double age) const;

 private:
  explicit MigrationKernel(RingEdges rings) : rings_(std::move(rings)) {}
  // A kernel of a form spread about the birth ring: its width at 8 kpc and its power of radius.
  MigrationKernel(RingEdges rings, Form form, double sigma8, double beta)
      : rings_(std::move(rings)), form_(form), sigma8_(sigma8), beta_(beta) {}
  // The truncated Gaussian of width `sigma` about ring q's centre, shares of rings j_lo..j_hi.
  void gaussian_row(std::size_t q, double sigma, double weight, std::size_t j_lo, std::size_t j_hi,
                    std::span<double> p) const;

  RingEdges rings_;
  Form form_ = Form::identity;
  double sigma8_ = 0, alpha_ = 0, beta_ = 0, t_mix_ = 0;
  std::vector<double> ages_, p_;
};

}  // namespace tavolin::galaxy
