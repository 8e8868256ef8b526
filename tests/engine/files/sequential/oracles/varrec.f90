! Unformatted sequential records of known lengths and contents, written or checked.
!   varrec write FILE [small]   writes the records
!   varrec read FILE [small]    reads them back, checks each and ends with status 1 on a fault
!   varrec direct FILE          writes 5 records of 16 bytes to an unformatted direct file
! Record k has the k-th length of the list (16 for direct); its byte i (from 1) is
! mod(7*i + 13*k, 256).
program varrec
  implicit none
  integer, parameter :: full(11) = [0, 1, 2, 3, 7, 80, 255, 256, 1000, 4096, 65535]
  integer, parameter :: small(4) = [0, 1, 3, 80]
  integer(1) :: data(65535), got(65535)
  integer, allocatable :: lengths(:)
  character(len=256) :: mode, path, which
  integer :: k, i, n, v, ios

  call get_command_argument(1, mode)
  call get_command_argument(2, path)
  call get_command_argument(3, which)
  if (which == 'small') then
    lengths = small
  else
    lengths = full
  end if
  if (mode == 'direct') then
    open(10, file=path, form='unformatted', access='direct', recl=16, status='replace')
    do k = 1, 5
      do i = 1, 16
        v = modulo(7 * i + 13 * k, 256)
        data(i) = int(v - 256 * (v / 128), 1)
      end do
      write(10, rec=k) data(1:16)
    end do
    close(10)
    stop
  end if
  if (mode == 'write') then
    open(10, file=path, form='unformatted', access='sequential', status='replace')
  else
    open(10, file=path, form='unformatted', access='sequential', status='old')
  end if
  do k = 1, size(lengths)
    n = lengths(k)
    do i = 1, n
      v = modulo(7 * i + 13 * k, 256)
      data(i) = int(v - 256 * (v / 128), 1)
    end do
    if (mode == 'write') then
      write(10) data(1:n)
    else
      read(10, iostat=ios) got(1:n)
      if (ios /= 0 .or. any(got(1:n) /= data(1:n))) then
        print '(a, i0)', 'record differs: ', k
        stop 1
      end if
    end if
  end do
  if (mode == 'read') then
    read(10, iostat=ios) n
    if (.not. is_iostat_end(ios)) then
      print '(a)', 'records after the last'
      stop 1
    end if
  end if
  close(10)
end program
