// Entry of kalto_supervisor: hands the program's words to the main flow.
int main()
{
    return 0;
}
