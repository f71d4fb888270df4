;;; ddskk_test.el --- Debian's ddskk converts and completes through kanadamari  -*- lexical-binding: t -*-

;; Run by ddskk_test.sh as `emacs --batch -l ddskk_test.el` with HOME, KANADAMARI_PORT and
;; KANADAMARI_WORK set. Types keys into a buffer in skk-mode as a user would, with the server as
;; the only dictionary, and exits 0 when every case gives its text, 1 otherwise.

(setq skk-user-directory (getenv "KANADAMARI_WORK")
      skk-jisyo (expand-file-name "user-jisyo" skk-user-directory)
      skk-record-file (expand-file-name "record" skk-user-directory)
      skk-init-file (expand-file-name "skk-init" skk-user-directory))
;; Files that exist already spare the pauses of ddskk's first-run greetings.
(dolist (file (list skk-jisyo skk-record-file))
  (write-region "" nil file nil 'silent))
(require 'skk)
(require 'skk-server-completion)

(setq skk-server-host "127.0.0.1"
      skk-server-portnum (string-to-number (getenv "KANADAMARI_PORT"))
      skk-server-inhibit-startup-server t
      skk-large-jisyo nil
      skk-cdb-large-jisyo nil
      skk-search-prog-list '((skk-search-server nil 10000))
      skk-completion-prog-list '((skk-comp-by-server-completion))
      skk-show-annotation nil
      skk-show-tooltip nil)

(defun kanadamari-type (keys)
  "The buffer's text after typing KEYS (in `kbd' notation) into a fresh buffer in skk-mode."
  (with-temp-buffer
    (switch-to-buffer (current-buffer))
    (skk-mode 1)
    (execute-kbd-macro (kbd keys))
    (buffer-substring-no-properties (point-min) (point-max))))

(defconst kanadamari-cases
  '(("K a n a d a m a r i SPC C-j" "仮名鞠" "a reading only this server holds")
    ("K a n j i SPC C-j" "漢字" "first candidate")
    ("K a n j i SPC SPC C-j" "感じ" "second candidate, in the server's order")
    ("N i h o n SPC C-j" "日本" "another reading on the same connection")
    ("K a n a d a TAB" "▽かなだまり" "completion of a prefix")
    ("K a n a d a TAB ." "▽かなだまりさーば" "the next completion")
    ("K a n a d a TAB SPC C-j" "仮名鞠" "a completed reading converts"))
  "Keys, the text they must leave, and what the case shows.")

(let ((failures 0))
  (dolist (case kanadamari-cases)
    (let ((actual (condition-case err (kanadamari-type (nth 0 case))
                    (error (format "error: %S" err)))))
      (if (equal actual (nth 1 case))
          (message "ok: %s: %s" (nth 2 case) actual)
        (setq failures (1+ failures))
        (message "FAIL: %s: keys %S gave %S, expected %S"
                 (nth 2 case) (nth 0 case) actual (nth 1 case)))))
  (skk-disconnect-server)
  (kill-emacs (if (= failures 0) 0 1)))
