"""tools/tavolin-plot: the figure of one or more results files."""

import os
import shutil
import unittest

import numpy as np

from tools_support import GOLDEN, TempDirTest, load_tool, run_tool

import tavolin_results as tr


class Figure(TempDirTest):
    def test_png_of_two_models_is_written_at_its_size_and_not_blank(self):
        out = self.path("evolution.png")
        p = run_tool("tavolin-plot", os.path.join(GOLDEN, "solar_disc.sf"),
                     os.path.join(GOLDEN, "elliptical_wind.sf"), "-o", out)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        import matplotlib.image

        pixels = matplotlib.image.imread(out)
        self.assertEqual(pixels.shape[:2], (700, 1000))
        colours = np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)
        self.assertGreater(len(colours), 200)
        # curves in colour, not only text and frames in grey
        rgb = pixels[:, :, :3]
        coloured = (rgb.max(axis=2) - rgb.min(axis=2)) > 0.3
        self.assertGreater(coloured.sum(), 2000)

    def test_pdf_by_the_extension_and_the_zsun_option(self):
        out = self.path("evolution.pdf")
        p = run_tool("tavolin-plot", os.path.join(GOLDEN, "starburst.sf"), "-o", out,
                     "--zsun", "0.02")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        with open(out, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")

    def test_panels_legend_and_the_blow_out_mark(self):
        plot = load_tool("tavolin-plot")
        results = [tr.read_results(os.path.join(GOLDEN, n)) for n in
                   ("solar_disc.sf", "elliptical_wind.sf")]
        fig = plot.make_figure(results, plot.labels_for(results), 0.0134)
        import matplotlib.pyplot

        self.addCleanup(matplotlib.pyplot.close, fig)
        sfr, z, mass, snr = fig.axes
        self.assertEqual([t.get_text() for t in sfr.get_legend().get_texts()],
                         ["solar_disc", "elliptical_wind"])
        self.assertIn("gas blown out", [t.get_text() for t in mass.get_legend().get_texts()])
        wind = results[1]
        (k,) = wind.blowout()
        for ax in fig.axes:
            verticals = [l for l in ax.get_lines() if l.get_linestyle() == ":"]
            self.assertEqual([l.get_xdata()[0] for l in verticals], [wind.t_gyr[k]])
        # the metallicity panel shows log Z/Z_sun: solar_disc ends near solar metallicity
        final = z.get_lines()[0].get_ydata()[-1]
        self.assertAlmostEqual(final, np.log10(results[0].zeta[-1] / 0.0134))
        self.assertEqual(sfr.get_xlim()[0], 0.0)
        self.assertAlmostEqual(max(np.max(l.get_xdata()) for l in sfr.get_lines()), 13.0)

    def test_equal_model_names_are_told_apart_by_directory(self):
        for d in ("a", "b"):
            os.mkdir(self.path(d))
            shutil.copy(os.path.join(GOLDEN, "solar_disc.sf"), self.path(d, "solar_disc.sf"))
        plot = load_tool("tavolin-plot")
        results = [tr.read_results(self.path(d, "solar_disc.sf")) for d in ("a", "b")]
        self.assertEqual(plot.labels_for(results), ["a/solar_disc", "b/solar_disc"])


class Errors(TempDirTest):
    def test_messages_and_exit_status(self):
        good = os.path.join(GOLDEN, "solar_disc.sf")
        with open(good) as f:
            text = f.read()
        garbled = self.write("garbled.sf", text[:3000])
        header_only = self.write("header.sf", "".join(text.splitlines(True)[:3]))
        missing = self.path("missing.sf")
        cases = [
            ([missing, "-o", self.path("x.png")],
             f"tavolin-plot: cannot read {missing}: No such file or directory"),
            ([good, garbled, "-o", self.path("x.png")],
             f"tavolin-plot: {garbled}:29: column 7 (mtot, characters 70-82) is not a number"),
            ([header_only, "-o", self.path("x.png")],
             f"tavolin-plot: {header_only}: no records after the header"),
            ([good, "-o", self.path("x.svg")],
             f"tavolin-plot: output {self.path('x.svg')}: the name must end in .png or .pdf"),
            ([good, "-o", self.path("no", "x.png")],
             f"tavolin-plot: cannot write {self.path('no', 'x.png')}: No such file or directory"),
        ]
        for args, message in cases:
            with self.subTest(message):
                p = run_tool("tavolin-plot", *args)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(p.stderr.startswith(message), p.stderr)
                self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
        self.assertFalse(os.path.exists(self.path("x.png")))
        p = run_tool("tavolin-plot", good)
        self.assertEqual(p.returncode, 2)
        self.assertIn("-o", p.stderr)


if __name__ == "__main__":
    unittest.main()
