"""tools/tavolin_results.py: reading results files into arrays."""

import math
import os
import unittest

import numpy as np

from tools_support import GOLDEN, TempDirTest

import tavolin_results as tr


class RealFiles(unittest.TestCase):
    def test_every_golden_file_matches_a_plain_split_of_its_lines(self):
        # The golden runs hold no overflowing or touching fields, so splitting at blanks is an
        # independent reading of the same records.
        for name in sorted(os.listdir(GOLDEN)):
            if not name.endswith(".sf"):
                continue
            with self.subTest(name):
                path = os.path.join(GOLDEN, name)
                with open(path) as f:
                    lines = f.read().splitlines()[3:]
                expected = np.array([[float(v) for v in line.split()] for line in lines])
                self.assertEqual(expected.shape[1], len(tr.COLUMNS))
                r = tr.read_results(path)
                self.assertEqual(r.name, name[:-3])
                self.assertEqual(len(r), len(lines))
                for k, column in enumerate(tr.COLUMNS):
                    np.testing.assert_array_equal(r[column], expected[:, k], err_msg=column)
                self.assertEqual(r.m_up, 8.0)
                self.assertEqual(r.sni_snii, 0.25)

    def test_header_imf_norm_is_the_integral_of_the_unnormalised_imf(self):
        # Salpeter, one segment 0.1-100 Msun, mass-weighted slope 1.35
        e = 1.0 - 1.35
        salpeter = (100.0**e - 0.1**e) / e
        r = tr.read_results(os.path.join(GOLDEN, "elliptical_wind.sf"))
        self.assertAlmostEqual(r.imf_norm, salpeter, delta=5e-5)
        self.assertEqual(r.header, {"m_up": 8.0, "sni_snii": 0.25, "imf_norm": 5.8263})

    def test_the_wind_record_is_the_only_blow_out(self):
        r = tr.read_results(os.path.join(GOLDEN, "elliptical_wind.sf"))
        (k,) = r.blowout()
        self.assertEqual(r.mgas[k], 0.0)
        self.assertGreater(r.mgas[k - 1], 0.0)
        # the wind of the example blows at 1 Gyr: the first grid time after it
        self.assertTrue(1.0 < r.t_gyr[k] < 1.01, r.t_gyr[k])
        self.assertEqual(r.sfr[k], 0.0)
        no_wind = tr.read_results(os.path.join(GOLDEN, "solar_disc.sf"))
        self.assertEqual(len(no_wind.blowout()), 0)


# A results file as the program writes it for m_up = 1000 (too wide for its header field), with
# negative values that fill their fields and so touch the field before them, and a record
# whose grid index (10000 or more) and star formation rate overflow into asterisks. Each
# record is the 4-column index and eight 13-column fields.
EDGE_RECORDS = [
    ["   1", " 0.100000E-10", "  0.00000    ", "  0.00000    ", "  0.00000    ",
     "  0.00000    ", "  0.00000    ", "  0.00000    ", "  0.00000    "],
    ["   2", " 0.328680E+07", " 0.161428E-09", " 0.100000E-03", " 0.161428E-01",
     " 0.265291E-03", "-0.164103E-01", "-0.500000    ", "  0.00000    "],
    ["****", " 0.100000E+14", "*************", "  0.00000    ", " -1.50000    ",
     " 0.953467    ", " 0.978523    ", " 0.243444E-11", " -12.3456    "],
]


def edge_file_text():
    with open(os.path.join(GOLDEN, "elliptical_wind.sf")) as f:
        header = f.read().splitlines(keepends=True)[:3]
    header[0] = header[0].replace("(m_up=  8.00 ", "(m_up=****** ")
    records = ["".join(fields) + "\n" for fields in EDGE_RECORDS]
    assert all(len(r) == 109 for r in records)
    return "".join(header + records)


class FixedWidthFields(TempDirTest):
    def setUp(self):
        super().setUp()
        self.edge = self.write("edge.sf", edge_file_text())

    def test_touching_negative_values_and_asterisks(self):
        r = tr.read_results(self.edge)
        self.assertTrue(math.isnan(r.m_up))  # m_up=1000 does not fit its 6 columns
        self.assertEqual(r.imf_norm, 5.8263)
        self.assertEqual(len(r), 3)
        self.assertEqual(list(r.data[0].tolist()), [1.0, 1e-11] + [0.0] * 7)
        self.assertEqual(
            list(r.data[1].tolist()),
            [2.0, 3.2868e6, 1.61428e-10, 1.0e-4, 1.61428e-2, 2.65291e-4, -1.64103e-2, -0.5, 0.0],
        )
        last = list(r.data[2].tolist())
        self.assertTrue(math.isnan(last[0]))  # grid index 10000 or more: ****
        self.assertTrue(math.isnan(last[2]))
        self.assertEqual(
            [last[1]] + last[3:], [1e13, 0.0, -1.5, 0.953467, 0.978523, 2.43444e-12, -12.3456]
        )
        self.assertEqual(r.data.dtype.names, tr.COLUMNS)

    def test_lines_without_trailing_blanks_are_read(self):
        with open(self.edge) as f:
            stripped = "".join(line.rstrip() + "\n" for line in f)
        r = tr.read_results(self.write("stripped.sf", stripped))
        full = tr.read_results(self.edge)
        for column in tr.COLUMNS:
            np.testing.assert_array_equal(r[column], full[column])


class Garbled(TempDirTest):
    def test_errors_name_the_file_and_line(self):
        with open(os.path.join(GOLDEN, "solar_disc.sf")) as f:
            good = f.read().splitlines(keepends=True)
        record = good[5]
        cases = [
            ("empty file", [], "fewer than three header lines"),
            ("model file", ["MAIN\n", "t_fin 1\n", "x\n"], ":1: not a results file"),
            ("bad imf_norm", [good[0], "# abc\n", good[2]], ":2: unreadable IMF normalisation"),
            ("no column numbers", good[:2] + ["\n"], ":3: not a results file"),
            ("record cut short", good[:5] + [record[:56] + "\n"],
             ":6: column 6 (mstar, characters 57-69) is empty"),
            ("field cut inside", good[:5] + [record[:63] + "\n"], ":6: column 6 (mstar"),
            ("word in a field", good[:5] + [record[:30] + "   abcdefgh  " + record[43:]],
             ":6: column 4 (zeta, characters 31-43) is not a number: 'abcdefgh'"),
            ("too long", good[:5] + [record.rstrip("\n") + "  7\n"], ":6: record longer than 108"),
            ("no index", good[:5] + ["   x" + record[4:]], ":6: no grid index"),
        ]
        for what, lines, message in cases:
            with self.subTest(what):
                path = self.write("bad.sf", "".join(lines))
                with self.assertRaises(tr.ResultsError) as caught:
                    tr.read_results(path)
                self.assertIn(path, str(caught.exception))
                self.assertIn(message, str(caught.exception))

    def test_a_missing_file_is_an_os_error(self):
        with self.assertRaises(FileNotFoundError):
            tr.read_results(self.path("none.sf"))


if __name__ == "__main__":
    unittest.main()
