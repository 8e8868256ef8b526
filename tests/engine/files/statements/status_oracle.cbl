      *> File status codes of common file roads, one line per road:
      *> the road's name, a blank and the two-character status.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. STATUS-ORACLE.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT SEQ-FILE ASSIGN TO SEQ-NAME
               ORGANIZATION RECORD SEQUENTIAL
               FILE STATUS IS FS.
           SELECT ODD-FILE ASSIGN TO SEQ-NAME
               ORGANIZATION RECORD SEQUENTIAL
               FILE STATUS IS FS.
           SELECT OPTIONAL OPT-FILE ASSIGN TO OPT-NAME
               ORGANIZATION RECORD SEQUENTIAL
               FILE STATUS IS FS.
           SELECT VAR-FILE ASSIGN TO VAR-NAME
               ORGANIZATION RECORD SEQUENTIAL
               FILE STATUS IS FS.
           SELECT LINE-FILE ASSIGN TO LINE-NAME
               ORGANIZATION LINE SEQUENTIAL
               FILE STATUS IS FS.
           SELECT WIDE-FILE ASSIGN TO LINE-NAME
               ORGANIZATION LINE SEQUENTIAL
               FILE STATUS IS FS.
           SELECT REL-FILE ASSIGN TO REL-NAME
               ORGANIZATION RELATIVE
               ACCESS MODE DYNAMIC
               RELATIVE KEY IS REL-KEY
               FILE STATUS IS FS.
           SELECT SMALL-FILE ASSIGN TO SMALL-NAME
               ORGANIZATION RELATIVE
               ACCESS MODE SEQUENTIAL
               RELATIVE KEY IS SMALL-KEY
               FILE STATUS IS FS.
       DATA DIVISION.
       FILE SECTION.
       FD  SEQ-FILE.
       01  SEQ-REC          PIC X(10).
       FD  ODD-FILE.
       01  ODD-REC          PIC X(13).
       FD  OPT-FILE.
       01  OPT-REC          PIC X(10).
       FD  VAR-FILE
           RECORD VARYING IN SIZE FROM 2 TO 10 CHARACTERS
           DEPENDING ON VAR-LEN.
       01  VAR-REC          PIC X(10).
       FD  LINE-FILE.
       01  LINE-REC         PIC X(10).
       FD  WIDE-FILE.
       01  WIDE-REC         PIC X(15).
       FD  REL-FILE.
       01  REL-REC          PIC X(8).
       FD  SMALL-FILE.
       01  SMALL-REC        PIC X(8).
       WORKING-STORAGE SECTION.
       01  FS               PIC XX.
       01  SEQ-NAME         PIC X(40) VALUE "SEQ.DAT".
       01  OPT-NAME         PIC X(40) VALUE "OPT.DAT".
       01  VAR-NAME         PIC X(40) VALUE "VAR.DAT".
       01  LINE-NAME        PIC X(40) VALUE "LINE.TXT".
       01  REL-NAME         PIC X(40) VALUE "REL.DAT".
       01  SMALL-NAME       PIC X(40) VALUE "SMALL.DAT".
       01  VAR-LEN          PIC 9(4) COMP.
       01  REL-KEY          PIC 9(4).
       01  SMALL-KEY        PIC 9.
       01  ROAD             PIC X(40).
       01  COUNTER          PIC 9(4).
       PROCEDURE DIVISION.
       MAIN.
           PERFORM MISSING-FILES
           PERFORM UNUSABLE-NAMES
           PERFORM OPTIONAL-FILES
           PERFORM READING-TO-THE-END
           PERFORM LONG-LINES
           PERFORM PARTIAL-RECORD
           PERFORM RECORD-LENGTHS
           PERFORM WRONG-MODES
           PERFORM NOT-OPEN
           PERFORM OPEN-AND-CLOSE-STATES
           PERFORM RELATIVE-ROADS
           PERFORM RELATIVE-KEY-TOO-SMALL
           PERFORM RELATIVE-POSITIONS
           STOP RUN.

       SHOW.
           DISPLAY FUNCTION TRIM(ROAD) " " FS.

       MISSING-FILES.
           MOVE "MISSING.DAT" TO SEQ-NAME
           OPEN INPUT SEQ-FILE
           MOVE "open-input-missing" TO ROAD PERFORM SHOW
           OPEN I-O SEQ-FILE
           MOVE "open-io-missing" TO ROAD PERFORM SHOW
           OPEN EXTEND SEQ-FILE
           MOVE "open-extend-missing" TO ROAD PERFORM SHOW
           MOVE "MISSING.DAT" TO REL-NAME
           OPEN INPUT REL-FILE
           MOVE "relative-open-input-missing" TO ROAD PERFORM SHOW
           OPEN I-O REL-FILE
           MOVE "relative-open-io-missing" TO ROAD PERFORM SHOW
           MOVE "SEQ.DAT" TO SEQ-NAME
           MOVE "REL.DAT" TO REL-NAME.

       UNUSABLE-NAMES.
           MOVE "NODIR/X.DAT" TO SEQ-NAME
           OPEN OUTPUT SEQ-FILE
           MOVE "open-output-in-missing-directory" TO ROAD PERFORM SHOW
           OPEN INPUT SEQ-FILE
           MOVE "open-input-in-missing-directory" TO ROAD PERFORM SHOW
           CALL "CBL_CREATE_DIR" USING "ADIR"
           MOVE "ADIR" TO SEQ-NAME
           OPEN INPUT SEQ-FILE
           MOVE "open-input-of-a-directory" TO ROAD PERFORM SHOW
           IF FS = "00" CLOSE SEQ-FILE END-IF
           MOVE "SEQ.DAT" TO SEQ-NAME.

       OPTIONAL-FILES.
           MOVE "OPT1.DAT" TO OPT-NAME
           OPEN INPUT OPT-FILE
           MOVE "optional-open-input-missing" TO ROAD PERFORM SHOW
           READ OPT-FILE
           MOVE "optional-read-absent" TO ROAD PERFORM SHOW
           CLOSE OPT-FILE
           MOVE "optional-close-absent" TO ROAD PERFORM SHOW
           MOVE "OPT2.DAT" TO OPT-NAME
           OPEN I-O OPT-FILE
           MOVE "optional-open-io-missing" TO ROAD PERFORM SHOW
           CLOSE OPT-FILE
           MOVE "OPT3.DAT" TO OPT-NAME
           OPEN EXTEND OPT-FILE
           MOVE "optional-open-extend-missing" TO ROAD PERFORM SHOW
           CLOSE OPT-FILE.

       READING-TO-THE-END.
           OPEN OUTPUT SEQ-FILE
           MOVE "open-output" TO ROAD PERFORM SHOW
           MOVE "ONE" TO SEQ-REC
           WRITE SEQ-REC
           MOVE "write" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           OPEN INPUT SEQ-FILE
           READ SEQ-FILE
           MOVE "read" TO ROAD PERFORM SHOW
           READ SEQ-FILE
           MOVE "read-at-end" TO ROAD PERFORM SHOW
           READ SEQ-FILE
           MOVE "read-after-end" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           OPEN EXTEND SEQ-FILE
           MOVE "open-extend" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           OPEN OUTPUT LINE-FILE
           MOVE "AB" TO LINE-REC
           WRITE LINE-REC
           CLOSE LINE-FILE
           OPEN INPUT LINE-FILE
           READ LINE-FILE
           MOVE "line-read" TO ROAD PERFORM SHOW
           READ LINE-FILE
           MOVE "line-read-at-end" TO ROAD PERFORM SHOW
           READ LINE-FILE
           MOVE "line-read-after-end" TO ROAD PERFORM SHOW
           CLOSE LINE-FILE.

       LONG-LINES.
           OPEN OUTPUT WIDE-FILE
           MOVE "ABCDEFGHIJKLMNO" TO WIDE-REC
           WRITE WIDE-REC
           MOVE "SHORT" TO WIDE-REC
           WRITE WIDE-REC
           CLOSE WIDE-FILE
           OPEN INPUT LINE-FILE
           READ LINE-FILE
           MOVE "line-read-longer-than-record" TO ROAD PERFORM SHOW
           READ LINE-FILE
           MOVE "line-read-after-longer" TO ROAD PERFORM SHOW
           CLOSE LINE-FILE.

       PARTIAL-RECORD.
           OPEN OUTPUT ODD-FILE
           MOVE "ABCDEFGHIJKLM" TO ODD-REC
           WRITE ODD-REC
           CLOSE ODD-FILE
           OPEN INPUT SEQ-FILE
           READ SEQ-FILE
           MOVE "read-whole-record" TO ROAD PERFORM SHOW
           READ SEQ-FILE
           MOVE "read-partial-last-record" TO ROAD PERFORM SHOW
           READ SEQ-FILE
           MOVE "read-after-partial-record" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE.

       RECORD-LENGTHS.
           OPEN OUTPUT VAR-FILE
           MOVE 11 TO VAR-LEN
           WRITE VAR-REC
           MOVE "write-too-long" TO ROAD PERFORM SHOW
           MOVE 1 TO VAR-LEN
           WRITE VAR-REC
           MOVE "write-too-short" TO ROAD PERFORM SHOW
           MOVE 5 TO VAR-LEN
           MOVE "FIVE5" TO VAR-REC
           WRITE VAR-REC
           MOVE "write-varying" TO ROAD PERFORM SHOW
           CLOSE VAR-FILE
           OPEN I-O VAR-FILE
           READ VAR-FILE
           MOVE 6 TO VAR-LEN
           REWRITE VAR-REC
           MOVE "rewrite-other-length" TO ROAD PERFORM SHOW
           CLOSE VAR-FILE.

       WRONG-MODES.
           OPEN OUTPUT SEQ-FILE
           READ SEQ-FILE
           MOVE "read-when-output" TO ROAD PERFORM SHOW
           REWRITE SEQ-REC
           MOVE "rewrite-when-output" TO ROAD PERFORM SHOW
           MOVE "ONE" TO SEQ-REC
           WRITE SEQ-REC
           CLOSE SEQ-FILE
           OPEN INPUT SEQ-FILE
           WRITE SEQ-REC
           MOVE "write-when-input" TO ROAD PERFORM SHOW
           READ SEQ-FILE
           REWRITE SEQ-REC
           MOVE "rewrite-when-input" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           OPEN EXTEND SEQ-FILE
           READ SEQ-FILE
           MOVE "read-when-extend" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           OPEN I-O SEQ-FILE
           WRITE SEQ-REC
           MOVE "write-when-io" TO ROAD PERFORM SHOW
           REWRITE SEQ-REC
           MOVE "rewrite-without-read" TO ROAD PERFORM SHOW
           READ SEQ-FILE
           REWRITE SEQ-REC
           MOVE "rewrite-after-read" TO ROAD PERFORM SHOW
           REWRITE SEQ-REC
           MOVE "rewrite-twice" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           OPEN INPUT REL-FILE
           MOVE 1 TO REL-KEY
           DELETE REL-FILE
           MOVE "relative-delete-when-input" TO ROAD PERFORM SHOW
           WRITE REL-REC
           MOVE "relative-write-when-input" TO ROAD PERFORM SHOW
           CLOSE REL-FILE
           OPEN OUTPUT REL-FILE
           MOVE 1 TO REL-KEY
           START REL-FILE KEY IS EQUAL TO REL-KEY
           MOVE "relative-start-when-output" TO ROAD PERFORM SHOW
           READ REL-FILE
           MOVE "relative-read-when-output" TO ROAD PERFORM SHOW
           DELETE REL-FILE
           MOVE "relative-delete-when-output" TO ROAD PERFORM SHOW
           CLOSE REL-FILE.

       NOT-OPEN.
           READ SEQ-FILE
           MOVE "read-not-open" TO ROAD PERFORM SHOW
           WRITE SEQ-REC
           MOVE "write-not-open" TO ROAD PERFORM SHOW
           REWRITE SEQ-REC
           MOVE "rewrite-not-open" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           MOVE "close-not-open" TO ROAD PERFORM SHOW
           MOVE 1 TO REL-KEY
           START REL-FILE
           MOVE "relative-start-not-open" TO ROAD PERFORM SHOW
           DELETE REL-FILE
           MOVE "relative-delete-not-open" TO ROAD PERFORM SHOW.

       OPEN-AND-CLOSE-STATES.
           OPEN INPUT SEQ-FILE
           OPEN INPUT SEQ-FILE
           MOVE "open-when-open" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           MOVE "close" TO ROAD PERFORM SHOW
           CLOSE SEQ-FILE
           MOVE "close-when-closed" TO ROAD PERFORM SHOW
           OPEN INPUT SEQ-FILE
           CLOSE SEQ-FILE WITH LOCK
           OPEN INPUT SEQ-FILE
           MOVE "open-after-close-with-lock" TO ROAD PERFORM SHOW.

       RELATIVE-ROADS.
           OPEN OUTPUT REL-FILE
           MOVE 3 TO REL-KEY
           MOVE "THREE" TO REL-REC
           WRITE REL-REC
           MOVE "relative-write-beyond-end" TO ROAD PERFORM SHOW
           MOVE 1 TO REL-KEY
           MOVE "ONE" TO REL-REC
           WRITE REL-REC
           MOVE "relative-write" TO ROAD PERFORM SHOW
           WRITE REL-REC
           MOVE "relative-write-duplicate" TO ROAD PERFORM SHOW
           MOVE 0 TO REL-KEY
           WRITE REL-REC
           MOVE "relative-write-key-zero" TO ROAD PERFORM SHOW
           CLOSE REL-FILE
           OPEN I-O REL-FILE
           MOVE 2 TO REL-KEY
           READ REL-FILE
           MOVE "relative-read-empty-slot" TO ROAD PERFORM SHOW
           MOVE 0 TO REL-KEY
           READ REL-FILE
           MOVE "relative-read-key-zero" TO ROAD PERFORM SHOW
           MOVE 9 TO REL-KEY
           READ REL-FILE
           MOVE "relative-read-beyond-end" TO ROAD PERFORM SHOW
           MOVE 9 TO REL-KEY
           REWRITE REL-REC
           MOVE "relative-rewrite-not-found" TO ROAD PERFORM SHOW
           MOVE 2 TO REL-KEY
           DELETE REL-FILE
           MOVE "relative-delete-not-found" TO ROAD PERFORM SHOW
           MOVE 1 TO REL-KEY
           START REL-FILE KEY IS LESS THAN REL-KEY
           MOVE "relative-start-lt-first" TO ROAD PERFORM SHOW
           MOVE 3 TO REL-KEY
           START REL-FILE KEY IS GREATER THAN REL-KEY
           MOVE "relative-start-gt-last" TO ROAD PERFORM SHOW
           MOVE 2 TO REL-KEY
           START REL-FILE KEY IS EQUAL TO REL-KEY
           MOVE "relative-start-eq-empty" TO ROAD PERFORM SHOW
           MOVE 2 TO REL-KEY
           START REL-FILE KEY IS NOT LESS THAN REL-KEY
           MOVE "relative-start-ge-empty" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next-at-end" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next-after-end" TO ROAD PERFORM SHOW
           MOVE 1 TO REL-KEY
           READ REL-FILE
           DELETE REL-FILE
           MOVE "relative-delete" TO ROAD PERFORM SHOW
           DELETE REL-FILE
           MOVE "relative-delete-twice" TO ROAD PERFORM SHOW
           MOVE 3 TO REL-KEY
           READ REL-FILE
           REWRITE REL-REC
           MOVE "relative-rewrite" TO ROAD PERFORM SHOW
           CLOSE REL-FILE.

       RELATIVE-KEY-TOO-SMALL.
           OPEN OUTPUT SMALL-FILE
           PERFORM 10 TIMES
               MOVE "R" TO SMALL-REC
               WRITE SMALL-REC
           END-PERFORM
           MOVE "relative-write-past-key-size" TO ROAD PERFORM SHOW
           CLOSE SMALL-FILE.

       RELATIVE-POSITIONS.
           MOVE "POS.DAT" TO REL-NAME
           OPEN OUTPUT REL-FILE
           MOVE 2 TO REL-KEY
           WRITE REL-REC
           MOVE 4 TO REL-KEY
           WRITE REL-REC
           CLOSE REL-FILE
           OPEN INPUT REL-FILE
           READ REL-FILE PREVIOUS
           MOVE "relative-read-previous-after-open" TO ROAD PERFORM SHOW
           CLOSE REL-FILE
           OPEN INPUT REL-FILE
           MOVE 9 TO REL-KEY
           START REL-FILE KEY IS GREATER THAN REL-KEY
           MOVE "relative-start-gt-beyond-end" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next-after-failed-start" TO ROAD
           PERFORM SHOW
           MOVE 3 TO REL-KEY
           START REL-FILE KEY IS LESS THAN REL-KEY
           MOVE "relative-start-lt" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next-after-start-lt" TO ROAD PERFORM SHOW
           READ REL-FILE PREVIOUS
           MOVE "relative-read-previous-before-first" TO ROAD
           PERFORM SHOW
           MOVE 9 TO REL-KEY
           START REL-FILE KEY IS LESS THAN OR EQUAL TO REL-KEY
           MOVE "relative-start-le-beyond-end" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next-after-start-le" TO ROAD PERFORM SHOW
           READ REL-FILE NEXT
           MOVE "relative-read-next-past-last" TO ROAD PERFORM SHOW
           READ REL-FILE PREVIOUS
           MOVE "relative-read-previous-after-end" TO ROAD PERFORM SHOW
           CLOSE REL-FILE
           MOVE "REL.DAT" TO REL-NAME.
