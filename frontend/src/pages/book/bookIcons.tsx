import type { ReactNode } from 'react';
import { svg } from '../../components/icons';

// The book's icons, drawn like the rest (components/icons.tsx); most are smaller than its default.
const line = (children: ReactNode, size = 16) => svg(children, { size });

export const BookIcon = ({ size = 18 }: { size?: number }) =>
  line(
    <>
      <path d="M4 19.5A2.5 2.5 0 0 1 6.5 17H20" />
      <path d="M6.5 2H20v20H6.5A2.5 2.5 0 0 1 4 19.5v-15A2.5 2.5 0 0 1 6.5 2z" />
    </>,
    size,
  );

export const PlusIcon = () =>
  line(
    <>
      <line x1="12" y1="5" x2="12" y2="19" />
      <line x1="5" y1="12" x2="19" y2="12" />
    </>,
  );

export const PencilIcon = () => line(<path d="M17 3a2.8 2.8 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5z" />, 14);

export const TrashIcon = () =>
  line(
    <>
      <polyline points="3 6 5 6 21 6" />
      <path d="M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6" />
      <path d="M10 11v6M14 11v6M9 6V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2" />
    </>,
    14,
  );

export const ChevronIcon = ({ open }: { open: boolean }) =>
  line(<polyline points={open ? '6 9 12 15 18 9' : '9 6 15 12 9 18'} />, 12);

export const SearchIcon = () =>
  line(
    <>
      <circle cx="11" cy="11" r="7" />
      <line x1="21" y1="21" x2="16.65" y2="16.65" />
    </>,
    14,
  );

export const ImportExportIcon = () =>
  line(
    <>
      <polyline points="7 10 12 15 17 10" />
      <line x1="12" y1="15" x2="12" y2="3" />
      <path d="M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />
    </>,
  );

export const UsersIcon = () =>
  line(
    <>
      <path d="M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2" />
      <circle cx="9" cy="7" r="4" />
      <path d="M23 21v-2a4 4 0 0 0-3-3.87M16 3.13a4 4 0 0 1 0 7.75" />
    </>,
    40,
  );
