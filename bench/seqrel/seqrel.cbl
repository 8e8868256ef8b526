      *> The work of bench_seqrel in COBOL: one phase per run, named by
      *> the first argument: line-write, line-read, record-write,
      *> record-read, relative-write, relative-read, relative-random.
      *> 10^6 records of 80 bytes; the random reads use the generator
      *> seed = seed * 16807 mod 2147483647 from seed 1, record number
      *> seed mod 10^6 + 1. Shows the number of records handled.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SEQREL.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT LINE-FILE ASSIGN TO "BENCH.TXT"
               ORGANIZATION LINE SEQUENTIAL.
           SELECT RECORD-FILE ASSIGN TO "BENCH.SEQ"
               ORGANIZATION RECORD SEQUENTIAL.
           SELECT REL-FILE ASSIGN TO "BENCH.REL"
               ORGANIZATION RELATIVE
               ACCESS MODE DYNAMIC
               RELATIVE KEY IS REL-KEY.
       DATA DIVISION.
       FILE SECTION.
       FD  LINE-FILE.
       01  LINE-REC         PIC X(80).
       FD  RECORD-FILE.
       01  RECORD-REC       PIC X(80).
       FD  REL-FILE.
       01  REL-REC          PIC X(80).
       WORKING-STORAGE SECTION.
       01  PHASE            PIC X(20).
       01  RECORD-COUNT     PIC 9(8) COMP VALUE 1000000.
       01  DONE             PIC 9(8) COMP VALUE 0.
       01  REL-KEY          PIC 9(8) COMP.
       01  SEED             PIC 9(18) COMP VALUE 1.
       01  AT-END-FLAG      PIC X VALUE "N".
       PROCEDURE DIVISION.
       MAIN.
           ACCEPT PHASE FROM ARGUMENT-VALUE
           EVALUATE PHASE
             WHEN "line-write"
               OPEN OUTPUT LINE-FILE
               MOVE ALL "r" TO LINE-REC
               PERFORM RECORD-COUNT TIMES
                 WRITE LINE-REC
                 ADD 1 TO DONE
               END-PERFORM
               CLOSE LINE-FILE
             WHEN "line-read"
               OPEN INPUT LINE-FILE
               PERFORM UNTIL AT-END-FLAG = "Y"
                 READ LINE-FILE
                   AT END MOVE "Y" TO AT-END-FLAG
                   NOT AT END ADD 1 TO DONE
                 END-READ
               END-PERFORM
               CLOSE LINE-FILE
             WHEN "record-write"
               OPEN OUTPUT RECORD-FILE
               MOVE ALL "r" TO RECORD-REC
               PERFORM RECORD-COUNT TIMES
                 WRITE RECORD-REC
                 ADD 1 TO DONE
               END-PERFORM
               CLOSE RECORD-FILE
             WHEN "record-read"
               OPEN INPUT RECORD-FILE
               PERFORM UNTIL AT-END-FLAG = "Y"
                 READ RECORD-FILE
                   AT END MOVE "Y" TO AT-END-FLAG
                   NOT AT END ADD 1 TO DONE
                 END-READ
               END-PERFORM
               CLOSE RECORD-FILE
             WHEN "relative-write"
               OPEN OUTPUT REL-FILE
               MOVE ALL "r" TO REL-REC
               PERFORM VARYING REL-KEY FROM 1 BY 1
                       UNTIL REL-KEY > RECORD-COUNT
                 WRITE REL-REC
                 ADD 1 TO DONE
               END-PERFORM
               CLOSE REL-FILE
             WHEN "relative-read"
               OPEN INPUT REL-FILE
               PERFORM UNTIL AT-END-FLAG = "Y"
                 READ REL-FILE NEXT
                   AT END MOVE "Y" TO AT-END-FLAG
                   NOT AT END ADD 1 TO DONE
                 END-READ
               END-PERFORM
               CLOSE REL-FILE
             WHEN "relative-random"
               OPEN INPUT REL-FILE
               PERFORM RECORD-COUNT TIMES
                 COMPUTE SEED = FUNCTION MOD(SEED * 16807, 2147483647)
                 COMPUTE REL-KEY = FUNCTION MOD(SEED, RECORD-COUNT) + 1
                 READ REL-FILE
                   INVALID KEY CONTINUE
                   NOT INVALID KEY ADD 1 TO DONE
                 END-READ
               END-PERFORM
               CLOSE REL-FILE
           END-EVALUATE
           DISPLAY DONE
           STOP RUN.
