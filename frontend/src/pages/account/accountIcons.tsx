import { svg } from '../../components/icons';

export const AccountIcon = ({ size = 18 }: { size?: number }) =>
  svg(
    <>
      <path d="M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2" />
      <circle cx="12" cy="7" r="4" />
    </>,
    { size },
  );

export const LogoutIcon = ({ size = 16 }: { size?: number }) =>
  svg(
    <>
      <path d="M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4" />
      <polyline points="16 17 21 12 16 7" />
      <line x1="21" y1="12" x2="9" y2="12" />
    </>,
    { size },
  );
