// The form's one file: a drop zone that keeps the latest choice and uploads nothing itself.
import { InboxOutlined } from '@ant-design/icons'
import { Form, Typography, Upload, type UploadFile } from 'antd'
import { ACCEPTED_FILE_TYPES } from '../shell/helpers'

export const NO_FILE_TEXT = 'فایلی انتخاب نشده است'

/** The chosen file of a form value, or an error with the Persian text. */
export function chosenFile(list: UploadFile[] | undefined): File {
  const file = list?.[list.length - 1]?.originFileObj
  if (!file) throw new Error(NO_FILE_TEXT)
  return file
}

export function FileItem() {
  return (
    <Form.Item
      name="file"
      label="فایل"
      valuePropName="fileList"
      rules={[{ required: true, message: 'فایل را انتخاب کنید' }]}
      // a new choice replaces the old one
      getValueFromEvent={(e: { fileList?: UploadFile[] }) => (e?.fileList ?? []).slice(-1)}
    >
      <Upload.Dragger accept={ACCEPTED_FILE_TYPES} maxCount={1} multiple={false} beforeUpload={() => false}>
        <p className="ant-upload-drag-icon">
          <InboxOutlined />
        </p>
        <p className="ant-upload-text">فایل را اینجا رها کنید</p>
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          یا برای انتخاب کلیک کنید
        </Typography.Text>
      </Upload.Dragger>
    </Form.Item>
  )
}
