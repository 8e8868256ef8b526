      *> The indexed-file workload of run_indexed.sh for GnuCOBOL: one phase per run.
      *> Arguments: PHASE N PATH [lock], PHASE one of insert seqinsert read start scan
      *> rewrite delete; "lock" opens the file WITH LOCK.
      *> Keys follow the same sequences as the engine and SQLite sides: the I-th insert
      *> writes key MOD(I * 7919, N) (seqinsert: key I), reads and rewrites take MOD(I * 104729 + 12345, N),
      *> STARTs MOD(I * 104729 + 1, N), deletes MOD(I * 104729 + 777, N).
       IDENTIFICATION DIVISION.
       PROGRAM-ID. IXBENCH.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT IXFILE ASSIGN TO DYNAMIC WS-PATH
               ORGANIZATION IS INDEXED
               ACCESS MODE IS DYNAMIC
               RECORD KEY IS IX-KEY
               ALTERNATE RECORD KEY IS IX-ALT WITH DUPLICATES
               FILE STATUS IS WS-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD IXFILE.
       01 IX-REC.
          05 IX-KEY             PIC 9(10).
          05 IX-ALT             PIC 9(10).
          05 IX-FILL            PIC X(10) OCCURS 8.
       WORKING-STORAGE SECTION.
       01 WS-PATH               PIC X(256).
       01 WS-STATUS             PIC XX.
       01 WS-PHASE              PIC X(16).
       01 WS-ARG                PIC X(32).
       01 WS-N                  PIC 9(9) COMP.
       01 WS-R                  PIC 9(9) COMP.
       01 WS-S                  PIC 9(9) COMP.
       01 WS-I                  PIC 9(9) COMP.
       01 WS-J                  PIC 9(4) COMP.
       01 WS-K                  PIC 9(18) COMP.
       01 WS-KEY                PIC 9(10).
       01 WS-LOCK               PIC X(8).
       01 WS-DONE               PIC 9(9) COMP VALUE 0.
       01 WS-ERRORS             PIC 9(9) COMP VALUE 0.
       PROCEDURE DIVISION.
       MAIN.
           ACCEPT WS-PHASE FROM ARGUMENT-VALUE
           ACCEPT WS-ARG FROM ARGUMENT-VALUE
           COMPUTE WS-N = FUNCTION NUMVAL(WS-ARG)
           ACCEPT WS-PATH FROM ARGUMENT-VALUE
           MOVE SPACES TO WS-LOCK
           ACCEPT WS-LOCK FROM ARGUMENT-VALUE
           COMPUTE WS-R = WS-N / 2
           COMPUTE WS-S = WS-N / 20
           EVALUATE WS-PHASE
             WHEN "insert"  PERFORM INSERTS
             WHEN "seqinsert" PERFORM SEQ-INSERTS
             WHEN "read"    PERFORM READS
             WHEN "start"   PERFORM STARTS
             WHEN "scan"    PERFORM SCAN
             WHEN "rewrite" PERFORM REWRITES
             WHEN "delete"  PERFORM DELETES
           END-EVALUATE
           DISPLAY WS-DONE " " WS-ERRORS
           STOP RUN.

       BUILD-RECORD.
           MOVE WS-K TO WS-KEY
           MOVE WS-KEY TO IX-KEY
           COMPUTE IX-ALT = FUNCTION MOD(WS-K * 31, WS-N / 10)
           PERFORM VARYING WS-J FROM 1 BY 1 UNTIL WS-J > 8
             MOVE WS-KEY TO IX-FILL(WS-J)
           END-PERFORM.

       INSERTS.
           IF WS-LOCK = "lock"
             OPEN OUTPUT IXFILE WITH LOCK
           ELSE
             OPEN OUTPUT IXFILE
           END-IF
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-N
             COMPUTE WS-K = FUNCTION MOD(WS-I * 7919, WS-N)
             PERFORM BUILD-RECORD
             WRITE IX-REC
             IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE
             ELSE ADD 1 TO WS-ERRORS END-IF
           END-PERFORM
           CLOSE IXFILE.

       SEQ-INSERTS.
           IF WS-LOCK = "lock"
             OPEN OUTPUT IXFILE WITH LOCK
           ELSE
             OPEN OUTPUT IXFILE
           END-IF
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-N
             MOVE WS-I TO WS-K
             PERFORM BUILD-RECORD
             WRITE IX-REC
             IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE
             ELSE ADD 1 TO WS-ERRORS END-IF
           END-PERFORM
           CLOSE IXFILE.

       READS.
           IF WS-LOCK = "lock"
             OPEN INPUT IXFILE WITH LOCK
           ELSE
             OPEN INPUT IXFILE
           END-IF
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-R
             COMPUTE WS-K = FUNCTION MOD(WS-I * 104729 + 12345, WS-N)
             MOVE WS-K TO IX-KEY
             READ IXFILE KEY IS IX-KEY
             IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE
             ELSE ADD 1 TO WS-ERRORS END-IF
           END-PERFORM
           CLOSE IXFILE.

       STARTS.
           IF WS-LOCK = "lock"
             OPEN INPUT IXFILE WITH LOCK
           ELSE
             OPEN INPUT IXFILE
           END-IF
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-S
             COMPUTE WS-K = FUNCTION MOD(WS-I * 104729 + 1, WS-N)
             MOVE WS-K TO IX-KEY
             START IXFILE KEY IS NOT LESS THAN IX-KEY
             IF WS-STATUS(1:1) NOT = "0" ADD 1 TO WS-ERRORS END-IF
             PERFORM VARYING WS-J FROM 1 BY 1 UNTIL WS-J > 10
               READ IXFILE NEXT RECORD
               IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE END-IF
             END-PERFORM
           END-PERFORM
           CLOSE IXFILE.

       SCAN.
           IF WS-LOCK = "lock"
             OPEN INPUT IXFILE WITH LOCK
           ELSE
             OPEN INPUT IXFILE
           END-IF
           PERFORM UNTIL WS-STATUS(1:1) NOT = "0"
             READ IXFILE NEXT RECORD
             IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE END-IF
           END-PERFORM
           CLOSE IXFILE.

       REWRITES.
           IF WS-LOCK = "lock"
             OPEN I-O IXFILE WITH LOCK
           ELSE
             OPEN I-O IXFILE
           END-IF
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-R
             COMPUTE WS-K = FUNCTION MOD(WS-I * 104729 + 12345, WS-N)
             PERFORM BUILD-RECORD
             MOVE "REWRITTEN " TO IX-FILL(1)
             REWRITE IX-REC
             IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE
             ELSE ADD 1 TO WS-ERRORS END-IF
           END-PERFORM
           CLOSE IXFILE.

       DELETES.
           IF WS-LOCK = "lock"
             OPEN I-O IXFILE WITH LOCK
           ELSE
             OPEN I-O IXFILE
           END-IF
           PERFORM VARYING WS-I FROM 0 BY 1 UNTIL WS-I >= WS-R
             COMPUTE WS-K = FUNCTION MOD(WS-I * 104729 + 777, WS-N)
             MOVE WS-K TO WS-KEY
             MOVE WS-KEY TO IX-KEY
             DELETE IXFILE RECORD
             IF WS-STATUS(1:1) = "0" ADD 1 TO WS-DONE
             ELSE ADD 1 TO WS-ERRORS END-IF
           END-PERFORM
           CLOSE IXFILE.
