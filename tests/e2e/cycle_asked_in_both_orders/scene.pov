&first
@a@ @b@
&
@b@ @a@
