import { T } from '../../texts.js';

// What the preview lets the user pick: the subjects (codes; names in texts.js) with their question types,
// the operations, the template variants (sites) and the school levels, as the run endpoints take
// them.
export const SUBJECTS = [
  { code: 'shuxue', types: ['问答', '单选', '填空', '计算题', '解方程', '简便计算', '证明题'] },
  {
    code: 'yuwen',
    types: ['单选', '填空', '阅读理解', '作文', '默写', '词语解释', '文言文', '诗歌鉴赏', '词语搭配', '猜字谜', '字音字形', '文学常识', '句式转换', '对联', '标点符号'],
  },
  { code: 'wuli', types: ['问答', '单选', '填空', '计算题', '实验题', '理论推导'] },
  { code: 'huaxue', types: ['问答', '单选', '填空', '计算题', '实验题', '反应方程式'] },
  { code: 'shengwu', types: ['问答', '单选', '填空', '实验题'] },
  {
    code: 'yingyu',
    types: ['单选', '填空', '判断题', '阅读问答', '阅读判断', '阅读选择', '任务型阅读', '补全-内容', '补全-选项', '连词成句', '排序', '连线题'],
  },
  { code: 'zhengzhi', types: ['问答', '单选', '多选', '填空', '简答', '论述题'] },
  { code: 'lishi', types: ['问答', '单选', '填空', '史料分析', '时间线整理', '历史比较'] },
  { code: 'dili', types: ['问答', '单选', '填空', '阅读理解', '案例分析', '地图题', '地图阅读', '数据分析', '环境问题'] },
];

export const ITEMS = ['topic_format', 'topic_answer', 'topic_analysis', 'topic_complete'];
export const SITES = ['bd', 'bc', 'bc-no-cot'];
export const SCHOOL_LEVELS = ['小学', '初中', '高中'];

export const DEFAULT_PREVIEW = {
  discipline: 'shuxue',
  item: 'topic_answer',
  site: 'bd',
  school_level: '小学',
  topic_type: '问答',
  topic: T.previewSampleTopic,
};

// A change of subject keeps the question type when the new subject has it, else takes its first.
export function withSubject(choice, code) {
  const subject = SUBJECTS.find((s) => s.code === code);
  const types = subject ? subject.types : [];
  return { ...choice, discipline: code, topic_type: types.includes(choice.topic_type) ? choice.topic_type : types[0] ?? '' };
}

// The PreviewPrompts arguments for a choice: the item and the run endpoints' body.
export function previewArguments(choice) {
  const { item, ...request } = choice;
  return [item, request];
}
