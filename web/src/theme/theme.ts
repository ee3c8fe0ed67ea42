import {
  createSystem,
  defaultConfig,
  defineConfig,
  defineRecipe,
  defineSlotRecipe,
  type SystemStyleObject,
} from '@chakra-ui/react';
import { trace } from '../shared/log';

trace('[theme] Theme Initializing...');

type Scale = Record<'50' | '100' | '200' | '300' | '400' | '500' | '600' | '700' | '800' | '900' | '950', string>;

function scale(steps: Scale, fallback: string) {
  const out: Record<string, { value: string }> = { DEFAULT: { value: fallback } };
  for (const [step, value] of Object.entries(steps)) out[step] = { value };
  return out;
}

const primary: Scale = {
  50: '#e9eef5', 100: '#d3deeb', 200: '#9baecf', 300: '#6b81b3', 400: '#243178', 500: '#00003d',
  600: '#000038', 700: '#00002e', 800: '#000024', 900: '#00001c', 950: '#000012',
};
const secondary: Scale = {
  50: '#f7ffff', 100: '#f2ffff', 200: '#defeff', 300: '#c7feff', 400: '#9dfbfc', 500: '#75fafc',
  600: '#5ddae3', 700: '#40acbd', 800: '#2a7f96', 900: '#185973', 950: '#0a324a',
};
const gray: Scale = {
  50: '#ECEDEB', 100: '#D4D4D4', 200: '#B6B6B6', 300: '#868384', 400: '#676567', 500: '#4A494B',
  600: '#3B3A3B', 700: '#2C2B2B', 800: '#1C1C1C', 900: '#0D0D0D', 950: '#050505',
};
const blue: Scale = {
  50: '#F0F9FF', 100: '#EBF8FF', 200: '#BEE3F8', 300: '#90CDF4', 400: '#63B3ED', 500: '#4299E1',
  600: '#3b7dbc', 700: '#2f6b9f', 800: '#1E466D', 900: '#1C3756', 950: '#17263A',
};

const brandSemantics = {
  contrast: { value: '{colors.white}' },
  fg: { value: '{colors.brand.500}' },
  subtle: { value: '{colors.brand.200}' },
  muted: { value: '{colors.brand.200}' },
  emphasized: { value: '{colors.brand.300}' },
  solid: { value: '{colors.brand.600}' },
  focusRing: { value: '{colors.brand.400}' },
};

/** The glow of focused inputs and hovered brand buttons: the secondary cyan at half opacity. */
export const GLOW = 'rgb(117, 250, 252, 0.5) 0px 2px 5px 0px';

const disabledLook: SystemStyleObject = {
  bg: 'gray.200',
  borderColor: 'gray.300',
  color: 'gray.500',
  opacity: 1,
  _hover: { bg: 'gray.200', borderColor: 'gray.300', color: 'gray.500' },
};

const button = defineRecipe({
  base: {
    colorPalette: 'gray',
    borderColor: 'colorPalette.500',
    border: 'none',
    transition: 'all 20ms ease',
    borderRadius: 'full',
    _focusVisible: { outline: 'none' },
    _focus: { boxShadow: 'none' },
    _hover: { bg: 'colorPalette.solid/90', borderColor: 'colorPalette.600' },
    _disabled: disabledLook,
  },
  variants: {
    variant: {
      default: {},
      brand: {
        colorPalette: 'brand',
        bg: 'brand',
        color: 'brand.secondary',
        borderRadius: 'full',
        _hover: { bg: 'brand', border: 'none', boxShadow: GLOW },
      },
      primary: {
        colorPalette: 'brand',
        bg: 'brand',
        color: 'brand.secondary',
        borderRadius: 'full',
        _hover: { bg: 'brand', border: 'none', boxShadow: GLOW },
      },
      secondary: {
        colorPalette: 'brand.secondary',
        bg: 'colorPalette.solid',
        color: 'colorPalette.contrast',
      },
      sidebar: {
        h: '1.5rem',
        colorPalette: 'gray',
        bg: 'transparent',
        color: 'colorPalette.900',
        p: 0,
        m: 0,
        ml: 0.5,
        fontWeight: 400,
        border: 'none',
        outline: 'none',
        _hover: { bg: 'colorPalette.100/30', color: 'colorPalette.900', border: 'none', outline: 'none' },
        _focus: { border: 'none', outline: 'none' },
        _active: { border: 'none', outline: 'none' },
      },
      navLink: {
        colorPalette: 'gray',
        bg: 'transparent',
        textAlign: 'left',
        justifyContent: 'flex-start',
        padding: '2px 8px 2px 8px',
        borderRadius: 0,
        ml: 0,
        color: 'colorPalette.900',
        _active: { boxShadow: 'none' },
        _focus: { boxShadow: 'none' },
      },
      'ghost-inverted': {
        colorPalette: 'gray',
        color: 'colorPalette.200',
        bg: 'transparent',
        justifyContent: 'flex-start',
        borderRadius: 0,
        ml: 0,
        _hover: {
          bg: 'colorPalette.600/50',
          color: 'colorPalette.50',
          fontWeight: 'normal',
          border: '1px solid',
          borderColor: 'colorPalette.200',
        },
      },
      outline: {
        colorPalette: 'gray',
        color: 'colorPalette.200',
        bg: 'transparent',
        justifyContent: 'flex-start',
        borderRadius: 0,
        ml: 0,
        border: '1px solid',
        borderColor: 'colorPalette.200',
        _hover: {
          bg: 'colorPalette.600/50',
          color: 'colorPalette.50',
          fontWeight: 'normal',
          border: '1px solid',
          borderColor: 'colorPalette.200',
        },
      },
      titlebar: {
        colorPalette: 'gray',
        color: 'gray.200',
        bg: 'transparent',
        border: 'none',
        borderRadius: 0,
        boxShadow: 'none',
        marginInline: 0,
        _hover: { color: 'colorPalette.50', bg: 'colorPalette.950/90', borderRadius: 0, border: 'none' },
        _disabled: disabledLook,
      },
      submenu: {
        colorPalette: 'blue',
        color: 'colorPalette.50',
        bg: 'colorPalette.500',
        p: 0,
        m: 0,
        fontWeight: 'bold',
        border: 'none',
        borderRadius: 'full',
        boxShadow: 'none',
        _hover: { color: 'white', bg: 'colorPalette.600/90' },
        _disabled: disabledLook,
      },
    },
  },
  defaultVariants: { variant: 'default' as never },
});

const link = defineRecipe({
  base: {
    colorPalette: 'gray',
    color: 'colorPalette.900',
    bg: 'transparent',
    p: 0,
    m: 0,
    fontWeight: 400,
    textDecoration: 'underline',
    textDecorationColor: 'colorPalette.900/20',
    border: 'none',
    boxShadow: 'none',
    _focus: { border: 'none', boxShadow: 'none' },
    _active: { border: 'none', boxShadow: 'none' },
    _hover: {
      px: 1,
      mx: -1,
      bg: 'colorPalette.100/30',
      textDecorationColor: 'colorPalette.900/70',
    },
    _disabled: {
      opacity: 0.6,
      color: 'gray.500',
      bg: 'gray.200/50',
      border: 'none',
      boxShadow: 'none',
    },
  },
  variants: {
    variant: {
      default: {},
      brand: { colorPalette: 'brand' },
      primary: { colorPalette: 'brand' },
      secondary: { colorPalette: 'brand.secondary', bg: 'colorPalette.solid', color: 'colorPalette.contrast' },
    },
  },
  defaultVariants: { variant: 'default' as never },
});

const inputBase: SystemStyleObject = {
  borderRadius: '8px',
  padding: '0.6em 1.2em',
  fontSize: '1em',
  fontWeight: 500,
  color: 'gray.900',
  borderColor: 'transparent',
  bg: 'gray.50',
  transition: 'border-color 0.25s',
  outline: 'none',
  _focusVisible: { boxShadow: GLOW },
  _focus: { boxShadow: GLOW, border: '1px solid', borderColor: 'blue', bg: 'gray.50' },
  _disabled: disabledLook,
};

const input = defineRecipe({
  base: inputBase,
  variants: { variant: { default: {}, primary: {} } },
});

const separator = defineRecipe({
  base: {
    colorPalette: 'gray',
    border: '1px solid',
    borderColor: 'colorPalette.100/50',
    w: 'full',
  },
});

const text = defineRecipe({
  base: {
    colorPalette: 'gray',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
  },
  variants: {
    visual: {
      sidebar: {
        fontSize: 'app.sidebar.fontSize',
        lineClamp: 1,
        whiteSpace: 'nowrap',
        maxW: 'app.sidebar.maxTextWidth',
        textAlign: 'left',
      },
    },
  },
});

const checkbox = defineSlotRecipe({
  slots: ['root', 'control', 'label', 'indicator'],
  variants: {
    variant: {
      default: {
        root: { colorPalette: 'gray', color: 'colorPalette.400', borderColor: 'colorPalette.500' },
        control: {
          colorPalette: 'gray',
          borderColor: 'colorPalette.200',
          borderWidth: '2px',
          _checked: { color: 'colorPalette.contrast', bg: 'colorPalette.600' },
          _disabled: disabledLook,
        },
        label: {
          color: 'colorPalette.200',
          _checked: { color: 'colorPalette.contrast', bg: 'colorPalette.600' },
        },
      },
    },
  },
});

const fieldset = defineSlotRecipe({
  slots: ['root', 'content', 'helperText', 'errorText', 'legend'],
  variants: {
    variant: {
      default: {
        root: { textStyle: 'md', colorPalette: 'gray', color: 'colorPalette.400' },
        content: { color: 'gray.200' },
        helperText: { color: 'colorPalette.200' },
        errorText: { color: 'colorPalette.200' },
        legend: { textStyle: '4xl', color: 'colorPalette.50' },
      },
    },
  },
});

const menu = defineSlotRecipe({
  slots: ['content', 'item'],
  variants: {
    variant: {
      default: {
        content: { colorPalette: 'gray' },
        item: { colorPalette: 'gray', _highlighted: { bg: 'colorPalette.100/30' } },
      },
    },
  },
});

const editable = defineSlotRecipe({
  slots: ['root', 'input', 'editTrigger', 'submitTrigger'],
  variants: {
    variant: {
      default: {
        root: { textStyle: 'md', lineHeight: 'auto', colorPalette: 'gray', color: 'colorPalette.700' },
        input: {
          borderColor: 'colorPalette.100',
          _focus: { borderColor: 'blue.300' },
          _selection: { bg: 'blue.300' },
        },
        submitTrigger: { bg: 'blue.500', color: 'white' },
      },
    },
  },
});

export const themeConfig = defineConfig({
  cssVarsRoot: ':where(:root, :host)',
  theme: {
    tokens: {
      fonts: {
        body: { value: "'Inter Variable', sans-serif" },
        heading: { value: "'Inter Variable', sans-serif" },
      },
      colors: {
        brand: {
          ...scale(primary, '#00003d'),
          primary: scale(primary, '#00003d'),
          secondary: scale(secondary, '#75fafc'),
        },
        gray: scale(gray, '#4A494B'),
        blue: scale(blue, '#4299E1'),
        pressed: { value: '#40acbd' },
        info: { value: '#2BB2FF' },
        warning: { value: '#FFC633' },
        success: { value: '#06C270' },
        error: { value: '#FF3B3B' },
      },
      sizes: {
        app: {
          sidebar: {
            width: { value: '{spacing.56}' },
            maxTextWidth: { value: '{spacing.40}' },
            maxTextWidthAdmin: { value: '{spacing.32}' },
          },
        },
      },
      spacing: {
        app: {
          sidebar: {
            gap: { value: '{spacing.3}' },
            gap_items: { value: '{spacing.0}' },
            px: { value: '{spacing.4}' },
            py: { value: '{spacing.5}' },
          },
          card: { padding: { value: '{spacing.4}' } },
        },
      },
      fontSizes: {
        app: { sidebar: { fontSize: { value: '{fontSizes.xs}' } } },
      },
    },
    semanticTokens: {
      colors: {
        brand: {
          ...brandSemantics,
          primary: brandSemantics,
          secondary: {
            contrast: { value: '{colors.black}' },
            fg: { value: '{colors.brand.secondary.700}' },
            subtle: { value: '{colors.brand.secondary.100}' },
            muted: { value: '{colors.brand.secondary.200}' },
            emphasized: { value: '{colors.brand.secondary.300}' },
            solid: { value: '{colors.brand.secondary.600}' },
            focusRing: { value: '{colors.brand.secondary.400}' },
          },
        },
      },
    },
    recipes: { button, link, input, separator, text },
    slotRecipes: { checkbox, fieldset, menu, editable },
  },
});

export const system = createSystem(defaultConfig, themeConfig);
