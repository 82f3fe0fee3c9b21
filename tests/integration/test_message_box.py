"""The shell's message box: shown from another thread, answered by the user."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

YES_NO_INFORMATION = 0x44 | 0x50000
OK_WARNING = 0x30 | 0x50000


def start_probe(display, flags):
    return harness.Program(display, binary=os.environ["DUNEL_SHELL_PROBE"],
                           args=["message-box", str(flags)])


class MessageBox(unittest.TestCase):
    def answer(self, flags, keys):
        """Answers the probe's box with `keys`; the probe's answer and the box's X state."""
        with harness.Display() as display, start_probe(display, flags) as program:
            box = display.wait_window("Dunel Accounting")
            state = display.window_state(box)
            transient = display.prop(box, "WM_TRANSIENT_FOR")
            display.key(box, keys)
            answer = program.wait_output("^answer ")
            main = display.wait_window("Shell Probe")
            self.assertEqual(program.process.poll(), None, "the box's end ended the loop")
            display.close(main)
            self.assertEqual(program.wait_exit(), 0)
            self.assertIn("ui thread answer 0", program.output_lines())
            self.assertIn("lookup main found, lookup other none", program.output_lines())
            self.assertIn("posted task on the ui thread: yes", program.output_lines())
            events = [line for line in program.output_lines() if line.startswith("run event")]
            self.assertEqual(events, ["run event ready", "run event exit requested",
                                      "run event exit"])
            return answer, state, transient

    def test_yes_and_no_are_the_users_answers(self):
        answer, state, transient = self.answer(YES_NO_INFORMATION, "alt+y")
        self.assertEqual(answer, "answer 6")
        self.assertIn("ABOVE", state)
        self.assertNotIn("MODAL", state)
        self.assertIn("not found", transient)
        self.assertEqual(self.answer(YES_NO_INFORMATION, "alt+n")[0], "answer 7")

    def test_an_ok_box_answers_ok(self):
        self.assertEqual(self.answer(OK_WARNING, "Return")[0], "answer 1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
